;;; vesk-plot-gui-test.el --- The plotting example, driven as a user would  -*- lexical-binding: t -*-

;; Copyright (C) 2026 The vesk authors

;; This file is not part of GNU Emacs.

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
;; examples/vesk-plot.el in a real frame: the points land where the
;; chart's mapping puts them, the wheel (xdotool buttons 4 and 5) zooms
;; around the pointer, a drag pans, hovering a point shows its value,
;; and a smaller window lays the chart out again.

;;; Code:

(require 'vesk-el-support)

(load (expand-file-name "../../examples/vesk-plot.el"
                        (file-name-directory (or load-file-name buffer-file-name)))
      nil t)

(defconst vesk-plot-test--colors
  '(:background "#000000" :axis "#808080" :grid "#000000" :text "#ffffff"
    :data "#ff0000" :hover "#00ff00" :tip "#202020")
  "Colours that make the data easy to tell on screen.")

(defconst vesk-plot-test--red '(255 0 0))

(defmacro vesk-plot-test--cleanly (&rest body)
  "Run BODY with the test colours, then leave nothing behind."
  (declare (indent 0))
  `(vesk-el--cleanly
     (let ((vesk-plot-colors vesk-plot-test--colors)
           (vesk-plot-marker-size 9)
           (vesk-plot-line-width 4))
       (unwind-protect (progn (delete-other-windows) ,@body)
         (when (get-buffer "*vesk-plot*") (kill-buffer "*vesk-plot*"))))))

(defun vesk-plot-test--chart ()
  "The chart of the plot buffer."
  (buffer-local-value 'vesk-plot--chart (get-buffer "*vesk-plot*")))

(defun vesk-plot-test--at (chart x y)
  "The surface point (X Y) where CHART draws the data point X, Y."
  (pcase-let ((`(,tx ,ty ,sx ,sy) (vesk-plot--mapping chart)))
    (list (+ tx (* x sx)) (+ ty (* (- y) sy)))))

(defun vesk-plot-test--screen (chart point)
  "The screen point (X . Y) of the surface POINT (X Y) of CHART."
  (let ((origin (vesk-gui--frame-origin))
        (at (vesk-surface-geometry (vesk-plot--chart-surface chart))))
    (cons (+ (car origin) (nth 0 at) (round (nth 0 point)))
          (+ (cdr origin) (nth 1 at) (round (nth 1 point))))))

(defun vesk-plot-test--frame-point (chart point)
  "The frame point (X . Y) of the surface POINT (X Y) of CHART."
  (let ((at (vesk-surface-geometry (vesk-plot--chart-surface chart))))
    (cons (+ (nth 0 at) (round (nth 0 point))) (+ (nth 1 at) (round (nth 1 point))))))

(defun vesk-plot-test--xdotool (&rest args)
  "Run xdotool with ARGS (numbers allowed)."
  (should (zerop (apply #'call-process "xdotool" nil nil nil
                        (mapcar (lambda (a) (if (numberp a) (number-to-string a) a))
                                args)))))

(defun vesk-plot-test--expect-data (chart points colour)
  "Assert that CHART shows COLOUR at each data point of POINTS ((X Y) ...)."
  (vesk-el--settle)
  (vesk-gui--expect-screen
   (mapcar (lambda (p) (vesk-plot-test--frame-point
                        chart (vesk-plot-test--at chart (car p) (cadr p))))
           points)
   (make-list (length points) colour)))

(defun vesk-plot-test--open (style)
  "Plot three points in STYLE; answer the chart once it is on screen."
  (vesk-plot [0 5 10] [0 10 5] :style style :title "Three")
  (let ((chart (vesk-plot-test--chart)))
    (should chart)
    (should (vesk-gui--wait (lambda () (vesk-surface-geometry
                                        (vesk-plot--chart-surface chart)))))
    chart))

(ert-deftest vesk-plot-test-scatter-draws-and-follows-the-pointer ()
  "Marks sit where the mapping says; the wheel zooms around the pointer;
hovering shows a point's value; a drag pans by the distance dragged."
  (vesk-plot-test--cleanly
    (vesk-plot-test--xdotool "mousemove" 0 0)
    (let* ((chart (vesk-plot-test--open 'scatter))
           (surface (vesk-plot--chart-surface chart)))
      (vesk-plot-test--expect-data chart '((0 0) (5 10) (10 5)) vesk-plot-test--red)
      ;; Hover over the middle point.
      (let ((middle (vesk-plot-test--screen chart (vesk-plot-test--at chart 5 10))))
        (vesk-plot-test--xdotool "mousemove" (car middle) (cdr middle))
        (should (vesk-gui--wait (lambda () (eql (vesk-plot--chart-hover chart) 1))))
        (let ((hovering (plist-get (vesk-2d-scene-stats surface) :items)))
          (vesk-plot-test--xdotool "mousemove" 0 0)
          (should (vesk-gui--wait (lambda () (null (vesk-plot--chart-hover chart)))))
          ;; The ring, the tip and its box go with the pointer.
          (should (= 3 (- hovering (plist-get (vesk-2d-scene-stats surface) :items))))))
      ;; Wheel up over the last point: the view narrows around it.
      (let* ((point (vesk-plot-test--at chart 10 5))
             (screen (vesk-plot-test--screen chart point))
             (view (vesk-plot--chart-view chart)))
        (vesk-plot-test--xdotool "mousemove" (car screen) (cdr screen) "click" 4)
        (should (vesk-gui--wait (lambda () (not (equal view (vesk-plot--chart-view chart))))))
        (pcase-let ((`(,x0 ,x1 ,_ ,_) (vesk-plot--chart-view chart))
                    (`(,cx . ,cy) (vesk-plot--to-data chart (nth 0 point) (nth 1 point))))
          (should (< (- x1 x0) (- (nth 1 view) (nth 0 view))))
          ;; Still under the pointer, to within a pixel's worth of data.
          (should (< (abs (- cx 10)) (/ (- x1 x0) 100.0)))
          (should (< (abs (- cy 5)) 0.2)))
        (vesk-plot-test--expect-data chart '((10 5)) vesk-plot-test--red))
      ;; Drag 40 pixels left and 20 down: the data follows the pointer.
      (pcase-let* ((`(,_ ,_ ,sx ,sy) (vesk-plot--mapping chart))
                   (view (vesk-plot--chart-view chart))
                   (from (vesk-plot-test--screen chart '(200 100))))
        (vesk-plot-test--xdotool "mousemove" (car from) (cdr from) "mousedown" 1)
        (vesk-plot-test--xdotool "mousemove" (- (car from) 20) (+ (cdr from) 10))
        (vesk-plot-test--xdotool "mousemove" (- (car from) 40) (+ (cdr from) 20)
                                 "mouseup" 1)
        (should (vesk-gui--wait
                 (lambda () (and (null (vesk-plot--chart-drag chart))
                                 (< (abs (- (nth 0 (vesk-plot--chart-view chart))
                                            (+ (nth 0 view) (/ 40.0 sx))))
                                    1e-6)))))
        (should (< (abs (- (nth 2 (vesk-plot--chart-view chart)) (+ (nth 2 view) (/ 20.0 sy))))
                   1e-6))
        (vesk-plot-test--expect-data chart '((10 5)) vesk-plot-test--red)))))

(ert-deftest vesk-plot-test-line-chart-lays-out-again-when-resized ()
  "A line chart draws its segments, and a smaller window gives a resize
event that lays the chart out for the new size."
  (vesk-plot-test--cleanly
    (let* ((chart (vesk-plot-test--open 'line))
           (size (vesk-plot--chart-size chart)))
      ;; Points and the middle of each segment.
      (vesk-plot-test--expect-data chart '((0 0) (2.5 5) (5 10) (7.5 7.5) (10 5))
                                   vesk-plot-test--red)
      (split-window-below)
      (should (vesk-gui--wait
               (lambda () (< (cdr (vesk-plot--chart-size chart)) (cdr size)))))
      (pcase-let ((`(,_ ,_ ,w ,h) (vesk-surface-geometry (vesk-plot--chart-surface chart)))
                  (`(,cw . ,ch) (vesk-plot--chart-size chart)))
        (should (= cw w))
        (should (= ch h)))
      (vesk-plot-test--expect-data chart '((2.5 5) (10 5)) vesk-plot-test--red))))

(provide 'vesk-plot-gui-test)
;;; vesk-plot-gui-test.el ends here
