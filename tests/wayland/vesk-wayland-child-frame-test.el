;;; vesk-wayland-child-frame-test.el --- Child frames over surfaces on Wayland  -*- lexical-binding: t -*-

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
;; A pure-GTK Emacs draws its child frames (popups) into the parent
;; frame's own Wayland surface, under every subsurface: a popup over a
;; surface must still show, and the surface must come back once the
;; popup goes.  Run like vesk-wayland-gui-test.el, whose screen helpers
;; it uses, with VESK_GUI_TEST_SELECTOR picking only these tests.

;;; Code:

(require 'vesk)
(require 'vesk-gui-support)
(require 'vesk-el-support)
(require 'vesk-wayland-gui-test)

(defconst vesk-wayland-child-frame--yellow '(255 255 0))

(defun vesk-wayland-child-frame--popup (x y)
  "A shown child frame of the selected frame, all yellow, at frame pixels X, Y."
  (let ((buffer (get-buffer-create " *vesk-popup*")))
    (with-current-buffer buffer
      (erase-buffer)
      (insert "popup"))
    (let ((popup (make-frame `((parent-frame . ,(selected-frame))
                               (left . ,x) (top . ,y) (width . 8) (height . 3)
                               (minibuffer . nil) (no-accept-focus . t)
                               (undecorated . t) (internal-border-width . 0)
                               (child-frame-border-width . 0)
                               (vertical-scroll-bars . nil)
                               (horizontal-scroll-bars . nil)
                               (left-fringe . 0) (right-fringe . 0)
                               (menu-bar-lines . 0) (tool-bar-lines . 0)
                               (background-color . "#ffff00")
                               (foreground-color . "#ffff00")))))
      (set-window-buffer (frame-root-window popup) buffer)
      (vesk-gui--wait (lambda () (eq (frame-visible-p popup) t)))
      (vesk-gui--settle)
      popup)))

(ert-deftest vesk-wayland-child-frame-over-surface ()
  "A child frame over a surface shows where it overlaps it; the surface
shows again once the child frame is deleted or made invisible.  Frame
and buffer surfaces alike: redisplay places them by different hooks."
  (let* ((edges (vesk-gui--known-window "*vesk-wayland-gui*"))
         (x (+ (nth 0 edges) 20)) (y (+ (nth 1 edges) 30))
         (under (list (cons (+ x 20) (+ y 20)))))
    (vesk-wayland-gui--frame-origin)
    (dolist (make (list (lambda () (vesk-frame-surface "pixels" x y 200 100))
                        (lambda ()
                          (vesk-buffer-surface "pixels" :buffer "*vesk-wayland-gui*"))))
      (let ((s (funcall make)))
        (should s)
        (unwind-protect
            (progn
              (vesk-el--solid s vesk-gui--red)
              (dolist (away (list #'delete-frame #'make-frame-invisible))
                (vesk-gui--settle)
                (vesk-wayland-gui--expect-screen under (list vesk-gui--red))
                (let ((popup (vesk-wayland-child-frame--popup (+ x 10) (+ y 10))))
                  (unwind-protect
                      (vesk-wayland-gui--expect-screen
                       under (list vesk-wayland-child-frame--yellow))
                    (funcall away popup)
                    (vesk-gui--settle)
                    (vesk-wayland-gui--expect-screen under (list vesk-gui--red))
                    (when (frame-live-p popup) (delete-frame popup))))))
          (vesk-surface-destroy s))))))

(ert-deftest vesk-wayland-child-frame-overlap ()
  "A surface is under a child frame of its own frame that overlaps the
part of it that shows, after its clip; edges that only touch do not count."
  (cl-letf (((symbol-function 'vesk--child-frames)
             (lambda () (list (list (selected-frame) 100 100 50 50)
                              (list 'another-frame 0 0 500 500)))))
    (pcase-dolist (`(,rect ,under) '(((0 0 100 100 0 0 0 0) nil)
                                     ((0 0 101 101 0 0 0 0) t)
                                     ((120 0 10 200 0 0 0 0) t)
                                     ((120 120 10 10 0 0 0 0) t)
                                     ((150 150 10 10 0 0 0 0) nil)
                                     ((80 80 100 100 0 0 90 90) nil)
                                     ((80 80 100 100 0 0 110 110) t)
                                     ((80 80 100 100 120 0 10 90) nil)))
      (should (eq (and (vesk--under-child-frame-p (selected-frame) rect) t) under)))))

(provide 'vesk-wayland-child-frame-test)
;;; vesk-wayland-child-frame-test.el ends here
