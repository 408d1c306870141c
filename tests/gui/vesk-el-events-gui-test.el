;;; vesk-el-events-gui-test.el --- Events reach their surface's handler  -*- lexical-binding: t -*-

;; Copyright (C) 2026 The vesk authors

;; This program is free software: you can redistribute it and/or modify
;; it under the terms of the GNU General Public License as published by
;; the Free Software Foundation, either version 3 of the License, or
;; (at your option) any later version.

;; This program is distributed in the hope that it will be useful,
;; but WITHOUT ANY WARRANTY; without even the implied warranty of
;; MERCHANTABILITY or FITNESS FOR A PARTICULAR PURPOSE.  See the
;; GNU General Public License for more details.

;; You should have received a copy of the GNU General Public License
;; along with this program.  If not, see <https://www.gnu.org/licenses/>.

;; SPDX-License-Identifier: GPL-3.0-or-later

;;; Commentary:
;; Two buffer surfaces side by side; clicks made with xdotool reach the
;; handler of the surface clicked, through the session's one event pipe,
;; even after a handler signalled an error.

;;; Code:

(require 'vesk-el-support)

(defvar vesk-el-events--seen nil
  "Events handed over so far, newest first, as (SURFACE BUFFER EVENT).")

(defun vesk-el-events--record (surface event)
  "Remember that SURFACE's handler got EVENT, in the current buffer."
  (push (list surface (current-buffer) event) vesk-el-events--seen))

(defun vesk-el-events--click (surface x y)
  "Click at X, Y pixels of SURFACE; answer the pointer-down records seen."
  (setq vesk-el-events--seen nil)
  (let* ((origin (vesk-gui--frame-origin))
         (at (vesk-surface-geometry surface)))
    (should (zerop (call-process "xdotool" nil nil nil "mousemove"
                                 (number-to-string (+ (car origin) (nth 0 at) x))
                                 (number-to-string (+ (cdr origin) (nth 1 at) y))
                                 "click" "1"))))
  (vesk-gui--wait (lambda () (cl-find 'pointer-up vesk-el-events--seen
                                      :key (lambda (r) (plist-get (nth 2 r) :type))))
                  3)
  (cl-remove-if-not (lambda (r) (eq (plist-get (nth 2 r) :type) 'pointer-down))
                    vesk-el-events--seen))

(ert-deftest vesk-el-events-reach-the-right-handler ()
  "A click reaches only the clicked surface's handler, with the surface's
buffer current and positions relative to the surface."
  (vesk-el--cleanly
    (should (zerop (call-process "xdotool" nil nil nil "mousemove" "0" "0")))
    (let* ((left-buffer (vesk-el--buffer "*vesk-el-left*" 3))
           (right-buffer (vesk-el--buffer "*vesk-el-right*" 3))
           (_ (vesk-el--fresh-frame left-buffer))
           (right-window (split-window-right))
           (_ (set-window-buffer right-window right-buffer))
           (failures 0)
           (left (vesk-buffer-surface
                  "pixels" :buffer left-buffer
                  :handler (lambda (s e)
                             (vesk-el-events--record s e)
                             ;; An error in a handler must not stop the events.
                             (when (eq (plist-get e :type) 'pointer-down)
                               (setq failures (1+ failures))
                               (error "Handler failure %d" failures)))))
           (right (vesk-buffer-surface "pixels" :buffer right-buffer)))
      (vesk-el--solid left vesk-el--red)
      (vesk-el--solid right vesk-el--green)
      (vesk-el--expect-over left (selected-window) vesk-el--red)
      (vesk-el--expect-over right right-window vesk-el--green)
      ;; Without a handler the right surface takes no input: the click
      ;; reaches Emacs.
      (while (read-event nil nil 0.05))
      (should-not (vesk-el-events--click right 30 40))
      (should (memq (event-basic-type (read-event nil nil vesk-gui--patience)) '(mouse-1)))
      (while (read-event nil nil 0.2))
      (vesk-set-handler right #'vesk-el-events--record)
      (vesk-el--settle)
      (dolist (target (list right left right))
        (let ((downs (vesk-el-events--click target 30 40)))
          (should (= (length downs) 1))
          (pcase-let ((`(,surface ,buffer ,event) (car downs)))
            (should (eq surface target))
            (should (eq buffer (vesk-surface-buffer target)))
            (should (equal (list (plist-get event :x) (plist-get event :y)
                                 (plist-get event :code))
                           '(30.0 40.0 1))))))
      (should (= failures 1))
      (should (= (cl-count "vesk-events" (process-list) :key #'process-name :test #'equal)
                 1)))))

(provide 'vesk-el-events-gui-test)
;;; vesk-el-events-gui-test.el ends here
