;;; vesk-plot.el --- Scatter and line charts on a vesk surface  -*- lexical-binding: t -*-

;; Copyright (C) 2026 The vesk authors

;; Author: The vesk authors
;; Version: 0.1.0
;; Package-Requires: ((emacs "28.1"))
;; Keywords: multimedia, data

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

;; A small plotting package built only on vesk's public API, to show
;; how one is made.  `vesk-plot' opens a buffer with a chart of points
;; (a scatter, one marker set) or of a line (one polyline):
;;
;;   (vesk-plot XS YS :style 'line :title "Signal")
;;
;; The wheel zooms around the pointer, a drag with the first button
;; pans, hovering a point shows its value, and the axes follow the
;; window's size.  r resets the view, q quits.
;;
;; The data lives in one group whose translation and x and y scales map
;; data to pixels, so zooming and panning move no points: each step
;; sends one group change and the new tick labels.  Y grows upwards in
;; a chart and downwards on the surface, so the points go out with y
;; negated and the group's scales stay positive.

;;; Code:

(require 'cl-lib)
(require 'vesk)
(require 'vesk-2d)

(defgroup vesk-plot nil
  "Charts drawn on vesk surfaces."
  :group 'multimedia)

(defcustom vesk-plot-colors
  '(:background "#0b0f17" :axis "#8b95a7" :grid "#1c2333" :text "#e6ebf5"
    :data "#4fc3f7" :hover "#ffd54f" :tip "#151b28")
  "Colours of a chart."
  :type 'plist)

(defcustom vesk-plot-marker-size 5
  "Size across of a scatter chart's marks, in pixels."
  :type 'number)

(defcustom vesk-plot-line-width 1.5
  "Width of a line chart's line, in pixels."
  :type 'number)

(defconst vesk-plot--margins '(64 16 36 40)
  "Space around the plot area: left, right, top and bottom, in pixels.")

;; Scene ids.
(defconst vesk-plot--data-group 1 "Group of the data, mapped to pixels.")
(defconst vesk-plot--axis-group 2 "Group of the ticks, rebuilt with the view.")
(defconst vesk-plot--data-item 1 "The marker set or polyline.")
(defconst vesk-plot--frame-item 2 "The plot area's outline.")
(defconst vesk-plot--title-item 3 "The title.")
(defconst vesk-plot--tip-item 4 "The hover text.")
(defconst vesk-plot--tip-box-item 5 "Its box.")
(defconst vesk-plot--hover-item 6 "The hovered point's ring.")
(defconst vesk-plot--tick-items 100 "First id of the tick marks and labels.")

(cl-defstruct (vesk-plot--chart (:constructor vesk-plot--chart-create))
  "One chart: its data, its view and its surface."
  surface xs ys style title
  view        ; (X0 X1 Y0 Y1): the data shown
  home        ; the view that r goes back to
  size        ; (WIDTH . HEIGHT) of the surface in logical pixels
  drag        ; (X Y VIEW) where a drag began, or nil
  hover)      ; index of the hovered point, or nil

(defvar-local vesk-plot--chart nil "The chart of this buffer.")

(defun vesk-plot--color (key)
  "The colour KEY of `vesk-plot-colors'."
  (plist-get vesk-plot-colors key))

(defun vesk-plot--range (values)
  "(MIN . MAX) of VALUES, widened when they are all equal."
  (let ((lo (cl-reduce #'min values)) (hi (cl-reduce #'max values)))
    (if (= lo hi) (cons (- lo 1.0) (+ hi 1.0)) (cons (float lo) (float hi)))))

(defun vesk-plot--home (xs ys)
  "The view showing every point of XS and YS, with a little air."
  (pcase-let ((`(,x0 . ,x1) (vesk-plot--range xs))
              (`(,y0 . ,y1) (vesk-plot--range ys)))
    (let ((ax (* 0.04 (- x1 x0))) (ay (* 0.06 (- y1 y0))))
      (list (- x0 ax) (+ x1 ax) (- y0 ay) (+ y1 ay)))))

(defun vesk-plot--area (chart)
  "The plot area of CHART as (X Y W H) in logical pixels."
  (pcase-let ((`(,left ,right ,top ,bottom) vesk-plot--margins)
              (`(,w . ,h) (vesk-plot--chart-size chart)))
    (list left top (max 1 (- w left right)) (max 1 (- h top bottom)))))

(defun vesk-plot--mapping (chart)
  "(TX TY SX SY): surface = data x * SX + TX, and -y * SY + TY."
  (pcase-let ((`(,ax ,ay ,aw ,ah) (vesk-plot--area chart))
              (`(,x0 ,x1 ,y0 ,y1) (vesk-plot--chart-view chart)))
    (let ((sx (/ aw (- x1 x0))) (sy (/ ah (- y1 y0))))
      (list (- ax (* x0 sx)) (+ ay ah (* y0 sy)) sx sy))))

(defun vesk-plot--to-data (chart x y)
  "The data point (X . Y) under the surface point X Y of CHART."
  (pcase-let ((`(,tx ,ty ,sx ,sy) (vesk-plot--mapping chart)))
    (cons (/ (- x tx) sx) (/ (- ty y) sy))))

(defun vesk-plot--ticks (lo hi)
  "Round values between LO and HI, about six of them."
  (let* ((raw (/ (- hi lo) 6.0))
         (mag (expt 10.0 (floor (log raw 10))))
         (step (* mag (cl-find-if (lambda (m) (>= (* m mag) raw)) '(1 2 5 10)))))
    (cl-loop for v from (* step (ceiling (/ lo step))) to hi by step
             collect v)))

(defun vesk-plot--format (value)
  "VALUE as a short tick label."
  (format "%.6g" (if (< (abs value) 1e-12) 0.0 value)))

(defun vesk-plot--axis-ops (chart)
  "Scene operations that draw CHART's ticks, grid and tick labels."
  (pcase-let* ((`(,ax ,ay ,aw ,ah) (vesk-plot--area chart))
               (`(,x0 ,x1 ,y0 ,y1) (vesk-plot--chart-view chart))
               (`(,tx ,ty ,sx ,sy) (vesk-plot--mapping chart))
               (id vesk-plot--tick-items)
               (ops (list `(:delete-group ,vesk-plot--axis-group :contents t)
                          `(:group ,vesk-plot--axis-group :layer -1))))
    (cl-flet ((add (&rest item)
                (push `(:item ,(cl-incf id) :group ,vesk-plot--axis-group ,@item) ops)))
      (dolist (v (vesk-plot--ticks x0 x1))
        (let ((px (+ tx (* v sx))))
          (add :shape (vesk-2d-line :from (list px ay) :to (list px (+ ay ah))
                                    :stroke (vesk-plot--color :grid)))
          (add :label (vesk-2d-label :text (vesk-plot--format v) :x px :y (+ ay ah 6)
                                     :size 12 :halign 'center
                                     :color (vesk-plot--color :axis))
               :compact t)))
      (dolist (v (vesk-plot--ticks y0 y1))
        (let ((py (+ ty (* (- v) sy))))
          (add :shape (vesk-2d-line :from (list ax py) :to (list (+ ax aw) py)
                                    :stroke (vesk-plot--color :grid)))
          (add :label (vesk-2d-label :text (vesk-plot--format v) :x (- ax 6) :y py
                                     :size 12 :halign 'right :valign 'center
                                     :color (vesk-plot--color :axis))
               :compact t))))
    (nreverse ops)))

(defun vesk-plot--view-ops (chart)
  "Scene operations that show CHART's current view: the data group and axes."
  (pcase-let ((`(,tx ,ty ,sx ,sy) (vesk-plot--mapping chart)))
    (cons `(:group ,vesk-plot--data-group :translate (,tx ,ty) :scale (,sx ,sy)
                   :clip ,(vesk-plot--area chart))
          (vesk-plot--axis-ops chart))))

(defun vesk-plot--frame-ops (chart)
  "Scene operations for what depends only on CHART's size."
  (pcase-let ((`(,ax ,ay ,aw ,ah) (vesk-plot--area chart)))
    (list `(:item ,vesk-plot--frame-item :layer 1
                  :shape ,(vesk-2d-rect :x ax :y ay :w aw :h ah
                                        :stroke (vesk-plot--color :axis)))
          `(:item ,vesk-plot--title-item :layer 1
                  :label ,(vesk-2d-label :text (or (vesk-plot--chart-title chart) "")
                                         :x (+ ax (/ aw 2.0)) :y 8 :size 15
                                         :halign 'center
                                         :color (vesk-plot--color :text))))))

(defun vesk-plot--data-op (chart)
  "The scene operation that holds CHART's data."
  (let ((xs (vesk-plot--chart-xs chart))
        (ys (cl-map 'vector #'- (vesk-plot--chart-ys chart))))
    (if (eq (vesk-plot--chart-style chart) 'line)
        `(:polyline ,vesk-plot--data-item :group ,vesk-plot--data-group
                    :x ,xs :y ,ys :width ,vesk-plot-line-width :stroke ,(vesk-plot--color :data))
      `(:markers ,vesk-plot--data-item :group ,vesk-plot--data-group
                 :shape circle :x ,xs :y ,ys :size ,vesk-plot-marker-size
                 :fill ,(vesk-plot--color :data)))))

(defun vesk-plot--apply (chart ops)
  "Send OPS to CHART's surface."
  (vesk-2d-scene-apply (vesk-plot--chart-surface chart) ops))

(defun vesk-plot--layout (chart)
  "Draw all of CHART for its current size."
  (vesk-plot--apply chart (append (vesk-plot--frame-ops chart)
                                  (vesk-plot--view-ops chart))))

(defun vesk-plot--zoom (chart x y factor)
  "Zoom CHART by FACTOR around the surface point X Y."
  (pcase-let ((`(,cx . ,cy) (vesk-plot--to-data chart x y))
              (`(,x0 ,x1 ,y0 ,y1) (vesk-plot--chart-view chart)))
    (setf (vesk-plot--chart-view chart)
          (list (+ cx (/ (- x0 cx) factor)) (+ cx (/ (- x1 cx) factor))
                (+ cy (/ (- y0 cy) factor)) (+ cy (/ (- y1 cy) factor))))
    (vesk-plot--apply chart (vesk-plot--view-ops chart))))

(defun vesk-plot--pan (chart x y)
  "Move CHART's view so that the drag's start point lies under X Y."
  (pcase-let* ((`(,x-start ,y-start ,view) (vesk-plot--chart-drag chart))
               (`(,x0 ,x1 ,y0 ,y1) view)
               (`(,_ ,_ ,sx ,sy) (vesk-plot--mapping chart))
               (dx (/ (- x x-start) sx))
               (dy (/ (- y y-start) sy)))
    (setf (vesk-plot--chart-view chart)
          (list (- x0 dx) (- x1 dx) (+ y0 dy) (+ y1 dy)))
    (vesk-plot--apply chart (vesk-plot--view-ops chart))))

(defun vesk-plot--hover (chart x y)
  "Show the value of the point of CHART under X Y, or hide the tip."
  (let* ((hit (vesk-2d-hit (vesk-plot--chart-surface chart) x y))
         (index (and hit (eql (car hit) vesk-plot--data-item) (cdr hit))))
    (unless (eql index (vesk-plot--chart-hover chart))
      (setf (vesk-plot--chart-hover chart) index)
      (vesk-plot--apply
       chart
       (if (null index)
           (list `(:delete-item ,vesk-plot--tip-item)
                 `(:delete-item ,vesk-plot--tip-box-item)
                 `(:delete-item ,vesk-plot--hover-item))
         (let* ((dx (aref (vesk-plot--chart-xs chart) index))
                (dy (aref (vesk-plot--chart-ys chart) index))
                (text (format "%s, %s" (vesk-plot--format dx) (vesk-plot--format dy)))
                (size (vesk-measure-text text 12))
                (w (+ 12 (if size (aref size 0) (* 7 (length text))))))
           (pcase-let ((`(,tx ,ty ,sx ,sy) (vesk-plot--mapping chart)))
             (let ((px (+ tx (* dx sx))) (py (+ ty (* (- dy) sy))))
               (list `(:item ,vesk-plot--hover-item :layer 2
                             :shape ,(vesk-2d-circle :center (list px py) :radius 5
                                                     :stroke (vesk-plot--color :hover)
                                                     :stroke-width 2))
                     `(:item ,vesk-plot--tip-box-item :layer 3
                             :shape ,(vesk-2d-rect :x (+ px 8) :y (- py 26) :w w :h 20
                                                   :radius 4
                                                   :fill (vesk-plot--color :tip)
                                                   :stroke (vesk-plot--color :axis)))
                     `(:item ,vesk-plot--tip-item :layer 4
                             :label ,(vesk-2d-label :text text :x (+ px 14) :y (- py 16)
                                                    :size 12 :valign 'center
                                                    :color (vesk-plot--color :text))))))))))))

(defun vesk-plot--scale (surface)
  "Logical pixels per frame pixel of SURFACE's events."
  (let ((scale (vesk-surface-scale surface)))
    (if (and (numberp scale) (> scale 0)) scale 1.0)))

(defun vesk-plot--event (surface event)
  "Handle EVENT of SURFACE, the surface of the current buffer's chart."
  (let* ((chart vesk-plot--chart)
         (scale (vesk-plot--scale surface))
         (x (/ (or (plist-get event :x) 0) scale))
         (y (/ (or (plist-get event :y) 0) scale)))
    (when chart
      (pcase (plist-get event :type)
        ('resize
         (setf (vesk-plot--chart-size chart)
               (cons (plist-get event :width) (plist-get event :height)))
         (vesk-plot--layout chart))
        ('wheel
         (let ((steps (plist-get event :dy)))
           (unless (zerop steps)
             (vesk-plot--zoom chart x y (expt 1.25 steps)))))
        ('pointer-down
         (when (eql (plist-get event :code) 1)
           (setf (vesk-plot--chart-drag chart)
                 (list x y (vesk-plot--chart-view chart)))))
        ('pointer-up
         (setf (vesk-plot--chart-drag chart) nil))
        ('pointer-move
         (if (vesk-plot--chart-drag chart)
             (vesk-plot--pan chart x y)
           (vesk-plot--hover chart x y)))
        ('pointer-leave
         (setf (vesk-plot--chart-drag chart) nil)
         (vesk-plot--hover chart -1e6 -1e6))))))

(defun vesk-plot-reset ()
  "Show all the data of this buffer's chart again."
  (interactive)
  (let ((chart vesk-plot--chart))
    (when chart
      (setf (vesk-plot--chart-view chart) (vesk-plot--chart-home chart))
      (vesk-plot--apply chart (vesk-plot--view-ops chart)))))

(defvar vesk-plot-mode-map
  (let ((map (make-sparse-keymap)))
    (define-key map "r" #'vesk-plot-reset)
    (define-key map "q" #'kill-current-buffer)
    map)
  "Keys of `vesk-plot-mode'.")

(define-derived-mode vesk-plot-mode special-mode "Plot"
  "A chart drawn on a vesk surface.
\\{vesk-plot-mode-map}")

(defun vesk-plot--vector (values)
  "VALUES, a list or vector of numbers, as a vector of floats."
  (cl-map 'vector #'float values))

(cl-defun vesk-plot (xs ys &key (style 'scatter) title (buffer "*vesk-plot*"))
  "Chart the points XS, YS (lists or vectors of numbers) in BUFFER.
STYLE is scatter (a mark per point) or line.  TITLE goes above.
Answer the surface."
  (unless (vesk-available-p)
    (user-error "vesk: %s" (vesk-unavailable-reason)))
  (unless (and (length> xs 0) (= (length xs) (length ys)))
    (user-error "vesk-plot: XS and YS must be as long as each other, and not empty"))
  (let* ((xs (vesk-plot--vector xs))
         (ys (vesk-plot--vector ys))
         (home (vesk-plot--home xs ys)))
    (pop-to-buffer-same-window (get-buffer-create buffer))
    (vesk-plot-mode)
    (when vesk-plot--chart
      (vesk-surface-destroy (vesk-plot--chart-surface vesk-plot--chart)))
    (let* ((surface (vesk-buffer-surface 'vesk-2d :handler #'vesk-plot--event))
           (geometry (and surface (vesk-surface-geometry surface)))
           (scale (if surface (vesk-plot--scale surface) 1.0))
           (chart (vesk-plot--chart-create
                   :surface surface :xs xs :ys ys :style style :title title
                   :view home :home home
                   :size (if geometry
                             (cons (/ (nth 2 geometry) scale) (/ (nth 3 geometry) scale))
                           (cons 640 400)))))
      (unless surface
        (user-error "vesk-plot: %s" vesk-last-error))
      (setq vesk-plot--chart chart)
      (vesk-plot--apply chart (list '(:clear)
                                    `(:background ,(vesk-plot--color :background))
                                    (vesk-plot--data-op chart)))
      (vesk-plot--layout chart)
      surface)))

(provide 'vesk-plot)
;;; vesk-plot.el ends here
