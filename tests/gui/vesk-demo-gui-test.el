;;; vesk-demo-gui-test.el --- The tour runs and draws  -*- lexical-binding: t -*-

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
;; The unattended tour in the GUI test Emacs: it saves a screenshot of
;; each part, every surface keeps drawing, the dashboard shows its scene
;; and answers hovering, clicks and keys made with xdotool, and quitting
;; leaves nothing behind.

;;; Code:

(require 'cl-lib)
(require 'ert)
(require 'vesk-demo)

(defun vesk-demo-test--wait (predicate &optional seconds)
  "Wait until PREDICATE answers non-nil, at most SECONDS (default 10)."
  (let ((deadline (+ (float-time) (or seconds 10))))
    (while (and (not (funcall predicate)) (< (float-time) deadline))
      (accept-process-output nil 0.03))
    (funcall predicate)))

(defun vesk-demo-test--pixel (surface design-x design-y)
  "Answer the (R G B) of SURFACE at the dashboard point DESIGN-X DESIGN-Y.
For another surface, DESIGN-X and DESIGN-Y are its own pixels."
  (pcase-let* ((`(,gx ,gy ,w ,h) (vesk-surface-geometry surface))
               (at (if (eq surface vesk-demo--dash)
                       (vesk-demo--dash-point design-x design-y)
                     (cons (+ gx design-x) (+ gy design-y))))
               (x (- (car at) gx)) (y (- (cdr at) gy))
               (rgba (vesk-grab surface)))
    (should (= (length rgba) (* 4 (round w) (round h))))
    (let ((i (* 4 (+ x (* y (round w))))))
      (list (aref rgba i) (aref rgba (1+ i)) (aref rgba (+ i 2))))))

(defun vesk-demo-test--distance (a b)
  "How far apart the colours A and B are, channel by channel at most."
  (cl-loop for x in a for y in b maximize (abs (- x y))))

(defconst vesk-demo-test--bg '(#x0b #x0f #x17) "The tour's background.")

(defun vesk-demo-test--advances (surface)
  "Assert that SURFACE presents three more frames."
  (let ((goal (+ 3 (vesk-surface-frames surface))))
    (should (vesk-demo-test--wait (lambda () (>= (vesk-surface-frames surface) goal))))))

(ert-deftest vesk-demo-gui-tour ()
  "Every part of the tour is live, draws, and answers input; quitting cleans up."
  (let ((dir (make-temp-file "vesk-demo-shots" t)))
    (unwind-protect
        (let ((files (vesk-demo-screenshots dir)))
          ;; A screenshot of the overview and of each part.
          (should (= (length files) (1+ (length vesk-demo--parts))))
          (dolist (f files)
            (should (file-exists-p f))
            (should (> (file-attribute-size (file-attributes f)) 10000)))
          ;; Three live surfaces, each where its window or space is, and
          ;; each still drawing.
          (dolist (s (list vesk-demo--plasma vesk-demo--dash vesk-demo--spark))
            (should (vesk-surface-live-p s))
            (should (vesk-surface-geometry s))
            (vesk-demo-test--advances s))
          (should (equal (mapcar #'vesk-surface-kind
                                 (list vesk-demo--plasma vesk-demo--dash vesk-demo--spark))
                         '(buffer buffer inline)))
          (should (eq (vesk-surface-buffer vesk-demo--spark)
                      (get-buffer vesk-demo--tour-buffer)))
          ;; The plasma moves.
          (let ((before (vesk-grab vesk-demo--plasma)))
            (vesk-demo-test--advances vesk-demo--plasma)
            (should-not (equal before (vesk-grab vesk-demo--plasma))))
          ;; The dashboard drew its scene: a bar of the chart and the
          ;; track of the gauge are not background; the margin is.
          (should (> (vesk-demo-test--distance
                      (vesk-demo-test--pixel vesk-demo--dash 420 320)
                      vesk-demo-test--bg)
                     60))
          (should (> (vesk-demo-test--distance
                      (vesk-demo-test--pixel vesk-demo--dash 530 300)
                      vesk-demo-test--bg)
                     8))
          (should (< (vesk-demo-test--distance
                      (vesk-demo-test--pixel vesk-demo--dash 400 30)
                      vesk-demo-test--bg)
                     4))
          (should (>= (plist-get (vesk-2d-scene-stats vesk-demo--dash) :items) 80))
          ;; The tour hovered chip 2, clicked and typed: the lit chip
          ;; differs from a dark one, the dot shows, the keys arrived.
          (should (eql vesk-demo--hover 2))
          (pcase-let ((`(,x ,y ,w ,h) (vesk-demo--chip-box 2))
                      (`(,x0 ,y0 ,_ ,_) (vesk-demo--chip-box 0)))
            (should (> (vesk-demo-test--distance
                        (vesk-demo-test--pixel vesk-demo--dash (+ x (/ w 2)) (+ y (/ h 2)))
                        (vesk-demo-test--pixel vesk-demo--dash (+ x0 (/ w 2)) (+ y0 (/ h 2))))
                       60)))
          (should (= (length vesk-demo--dots) 1))
          (should (< (vesk-demo-test--distance (vesk-demo-test--pixel vesk-demo--dash 300 215)
                                               '(#x5b #x8c #xff))
                     40))
          (should (equal vesk-demo--typed "Hello vesk"))
          (should vesk-demo--keys)
          ;; Escape gives the keyboard back, and Emacs reads keys again.
          (should (zerop (call-process "xdotool" nil nil nil "key" "Escape")))
          (should (vesk-demo-test--wait (lambda () (not vesk-demo--keys)) 5))
          (while (read-event nil nil 0.1))
          (should (zerop (call-process "xdotool" nil nil nil "type" "y")))
          (should (eql (read-event nil nil 120) ?y))
          ;; A second click drops a second dot; the chip goes dark when
          ;; the pointer leaves it.
          (pcase-let ((`(,sx ,sy) (vesk-demo--screen-point (vesk-demo--dash-point 600 40))))
            (should (zerop (call-process "xdotool" nil nil nil "mousemove"
                                         (number-to-string sx) (number-to-string sy)
                                         "click" "1"))))
          (should (vesk-demo-test--wait (lambda () (= (length vesk-demo--dots) 2)) 5))
          (should (vesk-demo-test--wait (lambda () (null vesk-demo--hover)) 5))
          ;; n and p move between the parts.
          (with-current-buffer vesk-demo--tour-buffer
            (vesk-demo-goto-part (length vesk-demo--parts))
            (vesk-demo-next)
            (should (= vesk-demo--part 1))
            (vesk-demo-previous)
            (should (= vesk-demo--part (length vesk-demo--parts)))
            ;; o opens the plotting example in a frame of its own.
            (let* ((tour-frame (selected-frame))
                   (plot (vesk-demo-open-plot)))
              (unwind-protect
                  (progn
                    (should (vesk-surface-live-p plot))
                    (should (vesk-demo-test--wait (lambda () (vesk-surface-geometry plot)) 30))
                    (should (= 50000 (length (vesk-plot--chart-xs
                                              (buffer-local-value
                                               'vesk-plot--chart
                                               (get-buffer "*vesk tour plot*")))))))
                (kill-buffer "*vesk tour plot*")
                (delete-frame (selected-frame))
                (select-frame-set-input-focus tour-frame)))))
      (let ((surfaces (list vesk-demo--plasma vesk-demo--dash vesk-demo--spark)))
        (vesk-demo-quit)
        (dolist (s surfaces) (should-not (vesk-surface-live-p s))))
      (delete-directory dir t))
    (should-not vesk-demo--timer)
    (should-not (get-buffer vesk-demo--tour-buffer))
    (should-not (get-buffer vesk-demo--dash-buffer))))

(ert-deftest vesk-demo-gui-public-api-only ()
  "The tour uses only the public vesk API."
  (with-temp-buffer
    (insert-file-contents (locate-library "vesk-demo.el"))
    (should-not (search-forward "vesk--" nil t))))

(provide 'vesk-demo-gui-test)
;;; vesk-demo-gui-test.el ends here
