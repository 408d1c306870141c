;;; vesk-demo.el --- A tour of what vesk draws  -*- lexical-binding: t -*-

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

;; M-x vesk-demo lays out one frame in three windows:
;;
;; - a tour buffer on the left, text that explains each part, with an
;;   inline vesk-2d canvas (a live sparkline) between its paragraphs;
;; - a vesk-2d dashboard at the top right: a retained scene of cards,
;;   gradients, shadows, a chart, a gauge, CJK and emoji labels, an
;;   image, and a toast card whose group slides and fades;
;; - a pixels surface at the bottom right: a plasma computed in Lisp
;;   and presented 30 times a second.
;;
;; The dashboard answers the pointer and the keyboard: hovered chips
;; light up, a click drops a dot, and after a click typed keys show in
;; its text box until Escape gives the keyboard back to Emacs.
;;
;; In the tour buffer n and p move between the parts, q (or
;; M-x vesk-demo-quit) ends the tour.  `vesk-demo-screenshots' runs the
;; tour unattended and saves screenshots; scripts/demo uses it when no
;; display is set.
;;
;; Everything here goes through the public API of vesk.el and vesk-2d.el.

;;; Code:

(require 'cl-lib)
(require 'vesk)
(require 'vesk-2d)
(eval-when-compile (require 'subr-x))

;;;; State

(defconst vesk-demo--plasma-width 160 "Width of a plasma frame in pixels.")
(defconst vesk-demo--plasma-height 100 "Height of a plasma frame in pixels.")
(defconst vesk-demo--fps 30 "Ticks of the tour's timer per second.")

(defconst vesk-demo--design '(720 . 470)
  "Logical size the dashboard is laid out in; it is scaled to fit.")

(defconst vesk-demo--tour-buffer "*vesk tour*")
(defconst vesk-demo--dash-buffer "*vesk dashboard*")
(defconst vesk-demo--plasma-buffer "*vesk plasma*")

(defvar vesk-demo--plasma nil "The pixels surface.")
(defvar vesk-demo--dash nil "The dashboard surface.")
(defvar vesk-demo--spark nil "The inline sparkline surface.")
(defvar vesk-demo--timer nil "The timer that animates the tour.")
(defvar vesk-demo--tick 0 "Ticks since the tour began.")
(defvar vesk-demo--fit nil "The dashboard's placement: (WIDTH HEIGHT SCALE DX DY).")
(defvar vesk-demo--hover nil "Index of the hovered chip, or nil.")
(defvar vesk-demo--dots nil "Dot item ids on the dashboard, newest first.")
(defvar vesk-demo--dot-count 0 "Dots dropped so far.")
(defvar vesk-demo--typed "" "Text typed into the dashboard.")
(defvar vesk-demo--keys nil "Non-nil while the dashboard holds the keyboard.")
(defvar vesk-demo--palette-shift 0 "Hue offset of the plasma, changed by clicks.")
(defvar vesk-demo--spark-data nil "The sparkline's values, oldest first.")
(defvar vesk-demo--saved-frame nil "Frame parameters to restore on quit.")
(defvar vesk-demo--frame nil "The frame the tour runs on.")
(defvar vesk-demo--part 0 "The part the tour buffer points at (0 for none).")

;;;; Colours

(defconst vesk-demo--bg "#0b0f17" "Background of the tour.")
(defconst vesk-demo--card "#151b28" "Card fill, top.")
(defconst vesk-demo--card-end "#111623" "Card fill, bottom.")
(defconst vesk-demo--edge "#ffffff14" "Card outline.")
(defconst vesk-demo--muted "#8b95a7" "Secondary text.")
(defconst vesk-demo--text "#e6ebf5" "Primary text.")
(defconst vesk-demo--track "#232c3f" "Empty part of bars and gauges.")

(defconst vesk-demo--chip-colours
  '("#5b8cff" "#8f6bff" "#e05ca8" "#f59e0b" "#22c55e" "#2dd4bf")
  "Colours the chips take when hovered, and the dots cycle through.")

;;;; Plasma

(defconst vesk-demo--wave
  (let ((v (make-vector 1024 0)))
    (dotimes (i 1024)
      (aset v i (round (* 63 (+ 1 (sin (* 2 float-pi (/ i 256.0))))))))
    v)
  "A sine over 256 steps, from 0 to 126, four turns long.")

(defun vesk-demo--palette (shift)
  "The plasma's 256 colours as (R G B) lists, hues turned by SHIFT."
  (let ((v (make-vector 256 nil)))
    (dotimes (i 256)
      (let ((a (+ shift (* 2 float-pi (/ i 256.0)))))
        (aset v i (list (truncate (* 255 (+ 0.35 (* 0.35 (sin a)))))
                        (truncate (* 255 (+ 0.30 (* 0.30 (sin (+ a 2.2))))))
                        (truncate (* 255 (+ 0.50 (* 0.45 (sin (+ a 4.3))))))))))
    v))

(defvar vesk-demo--colours (vesk-demo--palette 0) "The plasma's palette now.")

(defun vesk-demo--plasma-frame (tick)
  "RGBA bytes of the plasma at TICK."
  (let* ((w vesk-demo--plasma-width) (h vesk-demo--plasma-height)
         (bytes (make-string (* w h 4) 0))
         (wave vesk-demo--wave) (pal vesk-demo--colours)
         (t1 (% (* tick 3) 256)) (t2 (% (* tick 2) 256)) (t3 (% (* tick 5) 256))
         (i 0))
    (dotimes (y h)
      (let ((row (+ t1 (aref wave (+ (* y 2) t2)))))
        (dotimes (x w)
          (let ((c (aref pal (logand 255 (+ row (aref wave (+ (* x 2) t1))
                                             (aref wave (+ x y t3)))))))
            (aset bytes i (car c))
            (aset bytes (+ i 1) (cadr c))
            (aset bytes (+ i 2) (nth 2 c))
            (aset bytes (+ i 3) 255)
            (setq i (+ i 4))))))
    bytes))

(defun vesk-demo--present-plasma ()
  "Hand the next plasma frame to the pixels surface."
  (vesk-call vesk-demo--plasma 'present (vesk-demo--plasma-frame vesk-demo--tick)
             vesk-demo--plasma-width vesk-demo--plasma-height 1))

(defun vesk-demo--plasma-event (_surface event)
  "Turn the plasma's hues when EVENT is a click."
  (when (eq (plist-get event :type) 'pointer-down)
    (setq vesk-demo--palette-shift (+ vesk-demo--palette-shift 1.3)
          vesk-demo--colours (vesk-demo--palette vesk-demo--palette-shift))))

;;;; Dashboard: building blocks

(defun vesk-demo--card (id x y w h)
  "Scene items ID and ID+1 for a card at X Y, W by H: shadow and body."
  (list (list :item id :layer 0
              :shape (vesk-2d-shadow :x x :y (+ y 6) :w w :h h :blur 18 :radius 14
                                     :fill "#00000088"))
        (list :item (1+ id) :layer 1
              :shape (vesk-2d-rect :x x :y y :w w :h h :radius 14
                                   :fill vesk-demo--card :stroke vesk-demo--edge
                                   :gradient `(linear (,x ,y) (,x ,(+ y h))
                                                      ,vesk-demo--card-end)))))

(defun vesk-demo--text (id x y text &rest props)
  "A label item ID showing TEXT at X Y with label PROPS."
  (list :item id :layer 2
        ;; The first :color given wins; the default comes last.
        :label (apply #'vesk-2d-label :text text :x x :y y
                      (append props (list :color vesk-demo--text)))))

(defun vesk-demo--text-over (id x y text &rest props)
  "Like `vesk-demo--text' (ID, X, Y, TEXT and PROPS), over layer 3 shapes."
  (plist-put (apply #'vesk-demo--text id x y text props) :layer 4))

(defun vesk-demo--stat (id x title value fraction from to)
  "Items from ID for a stat card at X: TITLE, VALUE and a bar at FRACTION.
The bar fades from the colour FROM to TO."
  (let ((y 76) (w 216))
    (append (vesk-demo--card id x y w 92)
            (list (vesk-demo--text (+ id 2) (+ x 18) (+ y 14) title
                                   :size 12 :color vesk-demo--muted)
                  (vesk-demo--text (+ id 3) (+ x 18) (+ y 32) value
                                   :size 26 :flags '(bold))
                  (list :item (+ id 4) :layer 2
                        :shape (vesk-2d-rect :x (+ x 18) :y (+ y 72) :w (- w 36) :h 6
                                             :radius 3 :fill vesk-demo--track))
                  (list :item (+ id 5) :layer 3
                        :shape (vesk-2d-rect :x (+ x 18) :y (+ y 72)
                                             :w (* fraction (- w 36)) :h 6 :radius 3
                                             :fill from
                                             :gradient `(linear (,(+ x 18) 0)
                                                                (,(- (+ x w) 18) 0)
                                                                ,to)))))))

(defconst vesk-demo--bars '(42 55 48 63 71 66 80 92 85 74 88 97)
  "Values of the chart's bars, out of 100.")

(defun vesk-demo--chart (id)
  "Items from ID for the chart card: bars, a curve through them, hours."
  (let* ((x 20) (y 184) (w 436) (h 176)
         (left (+ x 22)) (base (+ y h -30)) (span 100.0)
         (step (/ (- w 44) (float (length vesk-demo--bars))))
         (bw (- step 10))
         (tops (cl-loop for v in vesk-demo--bars for i from 0
                        collect (list (+ left (* i step) (/ bw 2))
                                      (- base (* (/ v span) 96)))))
         (n (+ id 10)))
    (append
     (vesk-demo--card id x y w h)
     (list (vesk-demo--text (+ id 2) (+ x 18) (+ y 14) "Throughput · last 12 h"
                            :size 13 :flags '(semi-bold))
           (vesk-demo--text (+ id 3) (- (+ x w) 18) (+ y 15) "req/s ▲ 8.2%"
                            :size 12 :halign 'right :color "#22c55e")
           (list :item (+ id 4) :layer 2
                 :shape (vesk-2d-line :from (list left (+ base 0.5))
                                      :to (list (- (+ x w) 22) (+ base 0.5))
                                      :stroke "#ffffff22")))
     (cl-loop for v in vesk-demo--bars for i from 0
              for bx = (+ left (* i step)) for top = (- base (* (/ v span) 96))
              collect (list :item (cl-incf n) :layer 2
                            :shape (vesk-2d-rect :x bx :y top :w bw :h (- base top)
                                                 :radius 4 :fill "#6d8dff"
                                                 :gradient `(linear (0 ,top) (0 ,base)
                                                                    "#5b8cff22"))))
     (cl-loop for (p q) on tops while q
              collect (list :item (cl-incf n) :layer 3
                            :shape (vesk-2d-cubic
                                    :from p :to q
                                    :c1 (list (+ (car p) (/ step 2)) (cadr p))
                                    :c2 (list (- (car q) (/ step 2)) (cadr q))
                                    :stroke "#2dd4bf" :stroke-width 2.5)))
     (cl-loop for p in tops
              collect (list :item (cl-incf n) :layer 4
                            :shape (vesk-2d-circle :center p :radius 3.5 :fill vesk-demo--bg
                                                   :stroke "#2dd4bf" :stroke-width 2)))
     (cl-loop for i from 0 below (length vesk-demo--bars) by 3
              collect (vesk-demo--text (cl-incf n) (+ left (* i step) (/ bw 2)) (+ base 8)
                                       (format "%02d:00" (* i 2))
                                       :size 10 :halign 'center :color vesk-demo--muted)))))

(defun vesk-demo--gauge-value ()
  "The gauge's value now, between 0 and 1."
  (+ 0.62 (* 0.16 (sin (/ vesk-demo--tick 40.0)))))

(defconst vesk-demo--gauge-centre '(586 288) "Centre of the gauge's ring.")

(defun vesk-demo--gauge-arc (value)
  "The scene items of the gauge's VALUE arc and number."
  (let ((c vesk-demo--gauge-centre))
    (list (list :item 401 :layer 3
                :shape (vesk-2d-arc :center c :radius 62 :inner-radius 50
                                    :start (* 0.75 float-pi) :sweep (* 1.5 float-pi value)
                                    :fill "#22c55e"
                                    :gradient `(linear (524 0) (648 0) "#f59e0b")))
          (vesk-demo--text 402 (car c) (- (cadr c) 4) (format "%d%%" (round (* 100 value)))
                           :size 28 :flags '(bold) :halign 'center :valign 'center))))

(defun vesk-demo--gauge (id)
  "Items from ID for the gauge card, its arc included."
  (let ((x 472) (y 184) (c vesk-demo--gauge-centre))
    (append (vesk-demo--card id x y 228 176)
            (list (vesk-demo--text (+ id 2) (+ x 18) (+ y 14) "CPU · 東京-1"
                                   :size 13 :flags '(semi-bold))
                  (list :item (+ id 3) :layer 2
                        :shape (vesk-2d-circle :center c :radius 58 :fill "#5b8cff40"
                                               :gradient `(radial ,c 58 "#5b8cff00")))
                  (list :item (+ id 4) :layer 2
                        :shape (vesk-2d-arc :center c :radius 62 :inner-radius 50
                                            :start (* 0.75 float-pi) :sweep (* 1.5 float-pi)
                                            :fill vesk-demo--track))
                  (vesk-demo--text (+ id 5) (car c) (+ (cadr c) 24) "load"
                                   :size 11 :halign 'center :color vesk-demo--muted)
                  (vesk-demo--text (+ id 6) (- (car c) 44) (+ (cadr c) 58) "0"
                                   :size 10 :halign 'center :color vesk-demo--muted)
                  (vesk-demo--text (+ id 7) (+ (car c) 44) (+ (cadr c) 58) "100"
                                   :size 10 :halign 'center :color vesk-demo--muted))
            (vesk-demo--gauge-arc (vesk-demo--gauge-value)))))

;;;; Dashboard: the interactive strip

(defconst vesk-demo--strip-y 376 "Top of the interaction card.")

(defun vesk-demo--chip-box (i)
  "The box (X Y W H) of chip I."
  (list (+ 176 (* i 44)) (+ vesk-demo--strip-y 21) 34 34))

(defun vesk-demo--chip (i hot)
  "The scene item of chip I, lit when HOT."
  (pcase-let ((`(,x ,y ,w ,h) (vesk-demo--chip-box i))
              (colour (nth i vesk-demo--chip-colours)))
    (list :item (+ 600 i) :layer 3
          :shape (if hot
                     (vesk-2d-rect :x (- x 2) :y (- y 2) :w (+ w 4) :h (+ h 4) :radius 10
                                   :fill colour :stroke "#ffffffcc" :stroke-width 2
                                   :gradient `(radial (,(+ x 10) ,(+ y 8)) 40 "#ffffff00"))
                   (vesk-2d-rect :x x :y y :w w :h h :radius 9 :fill vesk-demo--track
                                 :stroke colour :stroke-width 1.5)))))

(defconst vesk-demo--field '(450 397 232 34) "The box (X Y W H) typed text shows in.")

(defun vesk-demo--field-items ()
  "The scene items of the text box, as the keyboard state has it."
  (pcase-let ((`(,x ,y ,w ,h) vesk-demo--field))
    (list (list :item 620 :layer 3
                :shape (vesk-2d-rect :x x :y y :w w :h h :radius 8 :fill "#0e131e"
                                     :stroke (if vesk-demo--keys "#5b8cff" "#ffffff26")
                                     :stroke-width (if vesk-demo--keys 2 1)))
          (if (string-empty-p vesk-demo--typed)
              (vesk-demo--text-over 621 (+ x 14) (+ y (/ h 2))
                               (if vesk-demo--keys "type something…"
                                 "click the dashboard, then type")
                               :size 13 :valign 'center :color "#5c677d"
                               :clip (list x y w h))
            (vesk-demo--text-over 621 (+ x 14) (+ y (/ h 2))
                             (concat vesk-demo--typed (if vesk-demo--keys "▏" ""))
                             :size 14 :valign 'center :clip (list x y (- w 8) h)))
          (vesk-demo--text-over 622 (+ x w) (+ y h 4)
                           (if vesk-demo--keys "keys captured · Esc returns them"
                             "keys go to Emacs")
                           :size 10 :halign 'right
                           :color (if vesk-demo--keys "#5b8cff" vesk-demo--muted)))))

(defun vesk-demo--strip ()
  "Items of the interaction card."
  (append (vesk-demo--card 590 20 vesk-demo--strip-y 680 76)
          (list (vesk-demo--text 592 38 (+ vesk-demo--strip-y 18) "Try it"
                                 :size 14 :flags '(bold))
                (vesk-demo--text 593 38 (+ vesk-demo--strip-y 40) "hover · click · type"
                                 :size 11 :color vesk-demo--muted))
          (cl-loop for i below (length vesk-demo--chip-colours)
                   collect (vesk-demo--chip i (eql i vesk-demo--hover)))
          (vesk-demo--field-items)))

;;;; Dashboard: the scene

(defun vesk-demo--toast-items ()
  "Items of the toast card, in group 2."
  (list (list :item 700 :group 2 :layer 0
              :shape (vesk-2d-shadow :x 0 :y 6 :w 250 :h 40 :blur 16 :radius 20
                                     :fill "#00000099"))
        (list :item 701 :group 2 :layer 1
              :shape (vesk-2d-rect :w 250 :h 40 :radius 20 :fill "#1e2638"
                                   :stroke "#2dd4bf66" :stroke-width 1.5
                                   :gradient '(linear (0 0) (250 0) "#182030")))
        (list :item 702 :group 2 :layer 2
              :shape (vesk-2d-circle :center '(22 20) :radius 5 :fill "#22c55e"))
        (list :item 703 :group 2 :layer 2
              :label (vesk-2d-label :text "🚀 Deploy finished · 東京" :x 36 :y 20
                                    :size 13 :valign 'center :color vesk-demo--text))))

(defun vesk-demo--toast-group ()
  "The toast's group operation for the tick now: it slides in, stays, fades."
  (let* ((period (* 6 vesk-demo--fps))
         (p (/ (% vesk-demo--tick period) (float period)))
         (in (min 1.0 (/ p 0.12)))
         (out (if (> p 0.88) (/ (- 1.0 p) 0.12) 1.0))
         (ease (- 1 (expt (- 1 in) 3))))
    (list :group 2 :parent 1 :layer 6
          :translate (list (+ 450 (* 40 (- 1 ease))) 18)
          :opacity (max 0.0 (min 1.0 (* in out))))))

(defun vesk-demo--root-group ()
  "The root group's operation: the dashboard scaled and centred to fit."
  (pcase-let ((`(,_ ,_ ,scale ,dx ,dy) (or vesk-demo--fit '(0 0 1.0 0 0))))
    (list :group 1 :scale scale :translate (list dx dy))))

(defun vesk-demo--scene ()
  "The whole dashboard as scene operations."
  (let ((icon (expand-file-name "images/icons/hicolor/128x128/apps/emacs.png"
                                data-directory)))
    (append
     (list '(:clear) (list :background vesk-demo--bg) (vesk-demo--root-group)
           (vesk-demo--toast-group)
           ;; The header.
           (and (file-readable-p icon)
                (list :item 1 :layer 2
                      :image (vesk-2d-image :file icon :x 20 :y 14 :w 44 :h 44 :radius 10)))
           (vesk-demo--text 2 76 14 "Fleet overview" :size 22 :flags '(bold))
           (vesk-demo--text 3 76 44 "vesk-2d · retained scene · 東京 🚀"
                            :size 13 :color vesk-demo--muted))
     (vesk-demo--stat 10 20 "Requests / min" "12,480" 0.72 "#5b8cff" "#8f6bff")
     (vesk-demo--stat 20 252 "p95 latency" "38 ms" 0.45 "#2dd4bf" "#22c55e")
     (vesk-demo--stat 30 484 "Region" "東京 🚀" 0.88 "#f59e0b" "#f43f5e")
     (vesk-demo--chart 100)
     (vesk-demo--gauge 300)
     (vesk-demo--strip)
     (vesk-demo--toast-items))))

(defun vesk-demo--apply (ops)
  "Apply OPS to the dashboard's scene; signal when it refuses."
  (unless (vesk-2d-scene-apply
           vesk-demo--dash
           ;; Items go into the root group, which scales the layout to fit.
           (mapcar (lambda (op)
                     (if (and (eq (car-safe op) :item) (not (plist-member op :group)))
                         (append op '(:group 1))
                       op))
                   ops))
    (error "The dashboard refused its scene: %s" vesk-last-error)))

(defun vesk-demo--measure-fit ()
  "Fit the dashboard to its surface's size; answer non-nil when it changed."
  (let ((geometry (vesk-surface-geometry vesk-demo--dash)))
    (when geometry
      (let* ((w (nth 2 geometry)) (h (nth 3 geometry))
             (scale (min (/ w (float (car vesk-demo--design)))
                         (/ h (float (cdr vesk-demo--design)))))
             (fit (list w h scale
                        (/ (- w (* scale (car vesk-demo--design))) 2)
                        (/ (- h (* scale (cdr vesk-demo--design))) 2))))
        (unless (equal fit vesk-demo--fit)
          (setq vesk-demo--fit fit))))))

(defun vesk-demo--logical (event)
  "The point of the pointer EVENT in the dashboard's layout, (X Y)."
  (pcase-let ((`(,_ ,_ ,scale ,dx ,dy) (or vesk-demo--fit '(1 1 1.0 0 0))))
    (list (/ (- (plist-get event :x) dx) scale)
          (/ (- (plist-get event :y) dy) scale))))

(defun vesk-demo--inside (point box)
  "Whether POINT (X Y) lies in BOX (X Y W H)."
  (pcase-let ((`(,px ,py) point) (`(,x ,y ,w ,h) box))
    (and (<= x px (+ x w)) (<= y py (+ y h)))))

(defun vesk-demo--chip-at (point)
  "Index of the chip under POINT, or nil."
  (cl-loop for i below (length vesk-demo--chip-colours)
           when (vesk-demo--inside point (vesk-demo--chip-box i)) return i))

(defun vesk-demo--set-hover (index)
  "Light chip INDEX (nil for none) and put out the one lit before."
  (unless (eql index vesk-demo--hover)
    (let ((old vesk-demo--hover))
      (setq vesk-demo--hover index)
      (vesk-demo--apply (delq nil (list (and old (vesk-demo--chip old nil))
                                        (and index (vesk-demo--chip index t))))))
    (vesk-set-cursor vesk-demo--dash (and index 'hand))))

(defun vesk-demo--drop-dot (point)
  "Drop a dot on the dashboard at POINT, keeping the newest 24."
  (let* ((n vesk-demo--dot-count)
         (id (+ 1000 (% n 24)))
         (colour (nth (% n (length vesk-demo--chip-colours)) vesk-demo--chip-colours)))
    (setq vesk-demo--dot-count (1+ n))
    (push id vesk-demo--dots)
    (when (> (length vesk-demo--dots) 24)
      (setq vesk-demo--dots (butlast vesk-demo--dots)))
    (vesk-demo--apply
     (list (list :item id :layer 8
                 :shape (vesk-2d-circle :center point :radius 9 :fill colour
                                        :stroke "#ffffffd0" :stroke-width 2
                                        :gradient `(radial ,point 12 "#ffffff")))))))

(defun vesk-demo--dash-event (_surface event)
  "Answer the dashboard's input EVENT: hover, clicks and keys."
  (pcase (plist-get event :type)
    ('pointer-move (vesk-demo--set-hover (vesk-demo--chip-at (vesk-demo--logical event))))
    ('pointer-leave (vesk-demo--set-hover nil))
    ('pointer-down
     (let ((point (vesk-demo--logical event)))
       (unless (vesk-demo--chip-at point)
         (vesk-demo--drop-dot point))
       ;; A click hands the keyboard to a surface made with :keys.
       (setq vesk-demo--keys t)
       (vesk-demo--apply (vesk-demo--field-items))))
    ('key-down
     (let ((key (or (plist-get event :key) ""))
           (code (plist-get event :code)))
       (cond ((and (string-empty-p key) (eql code 9)) ; Escape
              (setq vesk-demo--keys nil))
             ((and (string-empty-p key) (eql code 22)) ; BackSpace
              (unless (string-empty-p vesk-demo--typed)
                (setq vesk-demo--typed (substring vesk-demo--typed 0 -1))))
             ((not (string-empty-p key))
              (setq vesk-demo--keys t
                    vesk-demo--typed (let ((s (concat vesk-demo--typed key)))
                                       (substring s (max 0 (- (length s) 24)))))))
       (vesk-demo--apply (vesk-demo--field-items))))))

;;;; Sparkline

(defconst vesk-demo--spark-size '(420 . 64) "Size of the inline canvas in pixels.")

(defun vesk-demo--spark-step ()
  "Move the sparkline's data on by one value."
  (let* ((last (or (car (last vesk-demo--spark-data)) 0.5))
         (next (+ last (* 0.18 (- (/ (random 1000) 1000.0) 0.5))
                  (* 0.04 (- 0.5 last)))))
    (setq vesk-demo--spark-data
          (append (last vesk-demo--spark-data 47)
                  (list (max 0.05 (min 0.95 next)))))))

(defun vesk-demo--draw-spark ()
  "Draw the sparkline on the inline canvas."
  (let* ((w (car vesk-demo--spark-size)) (h (cdr vesk-demo--spark-size))
         (data vesk-demo--spark-data)
         (step (/ (- w 130) (max 1 (1- (length data)))))
         (top 10) (bottom (- h 10))
         ;; Whole pixels, so that the strips under the curve meet without seams.
         (points (cl-loop for v in data for i from 0
                          collect (list (+ 12 (* i step))
                                        (round (+ top (* (- bottom top) (- 1 v)))))))
         (end (car (last points))))
    (vesk-2d-submit-frame
     vesk-demo--spark
     (list (vesk-2d-background "#111623")
           (cl-loop for (p q) on points while q
                    for low = (max (cadr p) (cadr q))
                    collect (list (vesk-2d-rect :x (car p) :y low :w step :h (- bottom low)
                                                :fill "#2dd4bf2a")
                                  (vesk-2d-triangle
                                   :points (list p q (if (< (cadr p) (cadr q))
                                                         (list (car p) low)
                                                       (list (car q) low)))
                                   :fill "#2dd4bf2a")
                                  (vesk-2d-line :from p :to q :stroke "#2dd4bf"
                                                :stroke-width 2)))
           (vesk-2d-circle :center end :radius 9 :fill "#2dd4bf55"
                           :gradient `(radial ,end 9 "#2dd4bf00"))
           (vesk-2d-circle :center end :radius 3.5 :fill "#e6ebf5")
           (vesk-2d-label :text (format "%.2f" (car (last data))) :x (- w 14) :y 12
                          :size 20 :halign 'right :flags '(bold) :color "#e6ebf5")
           (vesk-2d-label :text "load · live" :x (- w 14) :y 40 :size 11
                          :halign 'right :color vesk-demo--muted)))))

;;;; The tour buffer

(defconst vesk-demo--parts
  '(("Pixels" . "bottom right")
    ("A vesk-2d dashboard" . "top right")
    ("An inline canvas" . "just below")
    ("Interaction" . "on the dashboard")
    ("A plotting package" . "press o"))
  "The tour's parts: title and where to look.")

(defface vesk-demo-heading '((t :height 1.25 :weight bold :foreground "#e6ebf5"))
  "Headings of the vesk tour."
  :group 'vesk)

(defface vesk-demo-current '((t :height 1.25 :weight bold :foreground "#2dd4bf"))
  "The heading of the part the tour points at."
  :group 'vesk)

(defface vesk-demo-dim '((t :foreground "#8b95a7"))
  "Secondary text of the vesk tour."
  :group 'vesk)

(defvar vesk-demo-mode-map
  (let ((map (make-sparse-keymap)))
    (define-key map "n" #'vesk-demo-next)
    (define-key map "p" #'vesk-demo-previous)
    (define-key map "q" #'vesk-demo-quit)
    (define-key map "o" #'vesk-demo-open-plot)
    map)
  "Keys of the tour buffer.")

(define-derived-mode vesk-demo-mode special-mode "vesk tour"
  "The buffer of the vesk tour.
\\{vesk-demo-mode-map}"
  (setq-local cursor-type nil)
  (setq mode-line-format '("  vesk tour   ·   n / p  parts   ·   q  quit"))
  (visual-line-mode 1))

(defun vesk-demo--dark ()
  "Give the current buffer the tour's dark look."
  (setq-local face-remapping-alist nil)
  (dolist (spec `((default :background ,vesk-demo--bg :foreground "#c9d1d9")
                  (fringe :background ,vesk-demo--bg)
                  (header-line :background "#111623" :foreground "#c9d1d9"
                               :box (:line-width 6 :color "#111623"))
                  (mode-line :background "#151b28" :foreground "#c9d1d9"
                             :box (:line-width 3 :color "#151b28"))
                  (mode-line-inactive :background "#0f141f" :foreground "#6b7588"
                                      :box (:line-width 3 :color "#0f141f"))))
    (apply #'face-remap-add-relative spec)))

(defun vesk-demo--heading (index)
  "Insert the heading of part INDEX (from 1)."
  (let ((part (nth (1- index) vesk-demo--parts)))
    (insert "\n")
    (insert (propertize (format "%d  %s" index (car part))
                        'face 'vesk-demo-heading 'vesk-demo-part index)
            (propertize (format "   %s\n" (cdr part)) 'face 'vesk-demo-dim))))

(defun vesk-demo--fill-tour ()
  "Write the tour's text into the current buffer; answer the canvas position."
  (let ((inhibit-read-only t) canvas)
    (erase-buffer)
    (insert (propertize "vesk" 'face '(:height 2.0 :weight bold :foreground "#e6ebf5"))
            (propertize "  a tour\n" 'face '(:height 1.4 :foreground "#8b95a7"))
            "GPU-drawn surfaces over Emacs windows.  Each surface is a child "
            "window of the frame with a render thread of its own; a provider "
            "decides what it shows.\n")
    (vesk-demo--heading 1)
    (insert "A plasma of 160 × 100 pixels, computed in Lisp each tick and handed "
            "to a \"pixels\" surface with its present method 30 times a second, "
            "stretched over the window.  Click it to turn its hues.\n")
    (vesk-demo--heading 2)
    (insert "A \"vesk-2d\" surface over the window of a buffer, holding a retained "
            "scene: rounded cards with box shadows, linear and radial gradients, "
            "a bar chart with a curve, an arc gauge, CJK and emoji labels "
            "(東京 🚀) and an image from Emacs's own data.  The toast is a group "
            "that slides and fades; only its group changes each frame.\n")
    (vesk-demo--heading 3)
    (insert "A surface inserted into this text like an image.  It scrolls with "
            "the paragraphs around it and hides when they scroll out of view:\n\n")
    (setq canvas (point))
    (insert "\n\n")
    (insert (propertize "Drawn from an immediate list four times a second.\n"
                        'face 'vesk-demo-dim))
    (vesk-demo--heading 4)
    (insert "Move the pointer over the chips: each one lights up through a scene "
            "patch.  Click anywhere on the dashboard to drop a dot.  After a "
            "click the dashboard holds the keyboard: type, and your keys show in "
            "its box; Escape gives the keyboard back to Emacs.\n")
    (vesk-demo--heading 5)
    (insert "examples/vesk-plot.el is a small plotting package built only on the "
            "public API: its points are one marker set in a group whose x and y "
            "scales map data to pixels.  Press o to open it with 50,000 points "
            "in a frame of its own: the wheel zooms around the pointer, a drag "
            "pans, hovering a point shows its value; r resets the view and q "
            "quits.\n\n")
    (insert (propertize "n / p  next / previous part      o  the plot      q  quit the tour\n"
                        'face 'vesk-demo-dim))
    (goto-char (point-min))
    canvas))

(defun vesk-demo--heading-position (index)
  "Position of the heading of part INDEX in the tour buffer, or nil."
  (with-current-buffer vesk-demo--tour-buffer
    (text-property-any (point-min) (point-max) 'vesk-demo-part index)))

(defun vesk-demo-goto-part (index)
  "Point the tour at part INDEX, from 1 to 5; 0 points at none."
  (interactive "nPart: ")
  (setq index (max 0 (min (length vesk-demo--parts) index)))
  (setq vesk-demo--part index)
  (with-current-buffer vesk-demo--tour-buffer
    (let ((inhibit-read-only t))
      (dotimes (i (length vesk-demo--parts))
        (let* ((start (vesk-demo--heading-position (1+ i)))
               (end (next-single-property-change start 'vesk-demo-part)))
          (put-text-property start end 'face (if (= (1+ i) index) 'vesk-demo-current
                                               'vesk-demo-heading)))))
    (setq header-line-format
          (if (zerop index) " vesk tour  ·  n for the first part"
            (format " Part %d of %d  ·  %s  ·  %s" index (length vesk-demo--parts)
                    (car (nth (1- index) vesk-demo--parts))
                    (cdr (nth (1- index) vesk-demo--parts)))))
    (let ((window (get-buffer-window (current-buffer) vesk-demo--frame)))
      (when window
        (set-window-point window (if (zerop index) (point-min)
                                   (vesk-demo--heading-position index)))))
    (force-mode-line-update t)))

(defun vesk-demo-next ()
  "Point the tour at the next part."
  (interactive)
  (vesk-demo-goto-part (1+ (% vesk-demo--part (length vesk-demo--parts)))))

(defun vesk-demo-previous ()
  "Point the tour at the previous part."
  (interactive)
  (vesk-demo-goto-part (if (<= vesk-demo--part 1) (length vesk-demo--parts)
                         (1- vesk-demo--part))))

;;;; The plotting example

(declare-function vesk-plot "vesk-plot" (xs ys &rest keys))

(defun vesk-demo--plot-file ()
  "The plotting example, on `load-path' or beside the tour's sources."
  (or (locate-library "vesk-plot")
      (let ((file (expand-file-name "../examples/vesk-plot.el"
                                    (file-name-directory (locate-library "vesk-demo")))))
        (and (file-exists-p file) file))))

(defun vesk-demo-open-plot ()
  "Open the plotting example with 50,000 noisy points in a frame of its own.
Answer its surface."
  (interactive)
  (let ((file (vesk-demo--plot-file))
        (n 50000))
    (unless file
      (user-error "vesk tour: examples/vesk-plot.el is not here"))
    (load file nil t)
    (let ((xs (make-vector n 0.0)) (ys (make-vector n 0.0)))
      (dotimes (i n)
        (let ((x (/ (* 10.0 i) n)))
          (aset xs i x)
          (aset ys i (+ (sin x) (* 0.3 (sin (* 7.1 x))) (/ (- (random 1000) 500) 1500.0)))))
      (select-frame-set-input-focus (make-frame '((width . 110) (height . 36))))
      (vesk-plot xs ys :title "50,000 points: the wheel zooms, a drag pans"
                 :buffer "*vesk tour plot*"))))

;;;; Running the tour

(defun vesk-demo--step ()
  "Advance the tour by one tick."
  (if (not (and (vesk-surface-live-p vesk-demo--plasma)
                (vesk-surface-live-p vesk-demo--dash)))
      (vesk-demo-quit)
    (condition-case err
        (progn
          (setq vesk-demo--tick (1+ vesk-demo--tick))
          (vesk-demo--present-plasma)
          (when (zerop (% vesk-demo--tick 2))
            (vesk-demo--apply
             (delq nil (list (and (vesk-demo--measure-fit) (vesk-demo--root-group))
                             (vesk-demo--toast-group)))))
          (when (zerop (% vesk-demo--tick 6))
            (vesk-demo--apply (vesk-demo--gauge-arc (vesk-demo--gauge-value))))
          (when (and (zerop (% vesk-demo--tick 8)) (vesk-surface-live-p vesk-demo--spark))
            (vesk-demo--spark-step)
            (vesk-demo--draw-spark)))
      (error (message "vesk tour stopped: %s" (error-message-string err))
             (vesk-demo-quit)))))

(defun vesk-demo--layout (frame)
  "Size FRAME for the tour and split it into its three windows."
  (setq vesk-demo--saved-frame
        (cl-loop for p in '(tool-bar-lines menu-bar-lines vertical-scroll-bars
                                           left-fringe right-fringe
                                           background-color foreground-color)
                 collect (cons p (frame-parameter frame p))))
  (modify-frame-parameters frame '((tool-bar-lines . 0) (menu-bar-lines . 0)
                                   (vertical-scroll-bars . nil)
                                   (left-fringe . 8) (right-fringe . 8)))
  ;; The echo area and the borders between windows take the frame's colours.
  (modify-frame-parameters frame `((background-color . ,vesk-demo--bg)
                                   (foreground-color . "#c9d1d9")))
  (let ((w (min 1260 (- (display-pixel-width frame) 20)))
        (h (min 840 (- (display-pixel-height frame) 60))))
    (when (or (< (frame-pixel-width frame) w) (< (frame-pixel-height frame) h))
      (set-frame-size frame w h t)))
  (with-selected-frame frame
    (delete-other-windows)
    (switch-to-buffer vesk-demo--tour-buffer)
    (let* ((right (split-window-right (round (* 0.4 (frame-width frame)))))
           (bottom (with-selected-window right
                     (split-window-below (round (* 0.64 (window-height right)))))))
      (set-window-buffer right vesk-demo--dash-buffer)
      (set-window-buffer bottom vesk-demo--plasma-buffer)
      (dolist (window (list right bottom))
        (set-window-dedicated-p window t)))))

(defun vesk-demo--surface-buffer (name title)
  "Make a fresh dark buffer NAME with TITLE in its mode line."
  (when (get-buffer name) (kill-buffer name))
  (with-current-buffer (get-buffer-create name)
    (special-mode)
    (setq mode-line-format (list "  " title))
    (setq-local cursor-type nil)
    (vesk-demo--dark)
    (current-buffer)))

;;;###autoload
(defun vesk-demo ()
  "Start the vesk tour on the selected frame."
  (interactive)
  (vesk-demo-quit)
  (let ((frame (selected-frame)))
    (unless (vesk-available-p frame)
      (user-error "The vesk tour needs surfaces: %s" (vesk-unavailable-reason frame)))
    (setq vesk-demo--frame frame vesk-demo--tick 0 vesk-demo--hover nil
          vesk-demo--dots nil vesk-demo--dot-count 0 vesk-demo--typed ""
          vesk-demo--keys nil vesk-demo--fit nil vesk-demo--part 0
          vesk-demo--spark-data nil)
    (dotimes (_ 48) (vesk-demo--spark-step))
    (unless (byte-code-function-p (symbol-function 'vesk-demo--plasma-frame))
      ;; Interpreted, a plasma frame takes ten times longer than a tick.
      (byte-compile 'vesk-demo--plasma-frame))
    (let ((canvas (with-current-buffer (get-buffer-create vesk-demo--tour-buffer)
                    (vesk-demo-mode)
                    (vesk-demo--dark)
                    (face-remap-add-relative 'default 'variable-pitch)
                    (vesk-demo--fill-tour))))
      (vesk-demo--surface-buffer vesk-demo--dash-buffer "vesk-2d dashboard")
      (vesk-demo--surface-buffer vesk-demo--plasma-buffer "pixels · plasma")
      (vesk-demo--layout frame)
      (redisplay t)
      (setq vesk-demo--plasma
            (vesk-buffer-surface "pixels" :buffer vesk-demo--plasma-buffer :frame frame
                                 :background vesk-demo--bg
                                 :handler #'vesk-demo--plasma-event))
      (setq vesk-demo--dash
            (vesk-buffer-surface "vesk-2d" :buffer vesk-demo--dash-buffer :frame frame
                                 :background vesk-demo--bg :keys t
                                 :handler #'vesk-demo--dash-event))
      (with-current-buffer vesk-demo--tour-buffer
        (let ((inhibit-read-only t))
          (setq vesk-demo--spark
                (vesk-insert-surface "vesk-2d" (car vesk-demo--spark-size)
                                     (cdr vesk-demo--spark-size)
                                     :position canvas :frame frame :corner-radius 10
                                     :background "#111623")))))
    (unless (and vesk-demo--plasma vesk-demo--dash vesk-demo--spark)
      (let ((why vesk-last-error))
        (vesk-demo-quit)
        (error "The vesk tour could not make its surfaces: %s" why)))
    (redisplay t)
    (vesk-demo--measure-fit)
    (vesk-demo--apply (vesk-demo--scene))
    (vesk-demo--present-plasma)
    (vesk-demo--draw-spark)
    (vesk-demo-goto-part 0)
    (select-window (get-buffer-window vesk-demo--tour-buffer frame))
    (message "vesk tour: n and p move between the parts, q ends the tour")
    (setq vesk-demo--timer (run-at-time 0 (/ 1.0 vesk-demo--fps) #'vesk-demo--step))))

(defun vesk-demo-quit ()
  "End the vesk tour: stop its timer, destroy its surfaces, kill its buffers."
  (interactive)
  (when vesk-demo--timer (cancel-timer vesk-demo--timer))
  (setq vesk-demo--timer nil)
  (dolist (s (list vesk-demo--plasma vesk-demo--dash vesk-demo--spark))
    (when (vesk-surface-p s) (vesk-surface-destroy s)))
  (setq vesk-demo--plasma nil vesk-demo--dash nil vesk-demo--spark nil)
  (dolist (name (list vesk-demo--dash-buffer vesk-demo--plasma-buffer
                      vesk-demo--tour-buffer))
    (when (get-buffer name) (kill-buffer name)))
  (when (and (frame-live-p vesk-demo--frame) vesk-demo--saved-frame)
    (modify-frame-parameters vesk-demo--frame vesk-demo--saved-frame))
  (setq vesk-demo--saved-frame nil vesk-demo--frame nil))

;;;; Screenshots

(defun vesk-demo--wait (predicate seconds)
  "Wait until PREDICATE answers non-nil, at most SECONDS; answer its value."
  (let ((deadline (+ (float-time) seconds)))
    (while (and (not (funcall predicate)) (< (float-time) deadline))
      (accept-process-output nil 0.03))
    (funcall predicate)))

(defun vesk-demo--expect (what predicate &optional seconds)
  "Wait for PREDICATE at most SECONDS (default 10); signal WHAT when it fails."
  (or (vesk-demo--wait predicate (or seconds 10))
      (error "The vesk tour failed: %s" what)))

(defun vesk-demo--settle (&rest surfaces)
  "Redisplay, then wait until each of SURFACES drew two more frames."
  (redisplay t)
  (dolist (s surfaces)
    (let ((goal (+ 2 (vesk-surface-frames s))))
      (vesk-demo--expect (format "the %s surface drew no frame" (vesk-surface-provider s))
                         (lambda () (>= (vesk-surface-frames s) goal))))))

(defun vesk-demo--screenshot-command ()
  "The program and arguments that save the whole screen to a file named last.
grim on a Wayland display, ImageMagick's import on X."
  (if (eq (window-system) 'pgtk) '("grim") '("import" "-window" "root")))

(defun vesk-demo--shoot (dir name)
  "Save a screenshot of the whole screen as NAME.png in DIR; answer its file."
  (let ((file (expand-file-name (concat name ".png") dir))
        (command (vesk-demo--screenshot-command)))
    (unless (zerop (apply #'call-process (car command) nil nil nil
                          (append (cdr command) (list file))))
      (error "%s could not take %s" (car command) file))
    file))

(defun vesk-demo--dash-point (x y)
  "The frame pixel (X . Y) of the dashboard's layout point X Y."
  (pcase-let ((`(,gx ,gy ,_ ,_) (vesk-surface-geometry vesk-demo--dash))
              (`(,_ ,_ ,scale ,dx ,dy) vesk-demo--fit))
    (cons (round (+ gx dx (* scale x))) (round (+ gy dy (* scale y))))))

(defun vesk-demo--xdotool (&rest args)
  "Run xdotool with ARGS; answer non-nil when it succeeded."
  (zerop (apply #'call-process "xdotool" nil nil nil
                (mapcar (lambda (a) (if (numberp a) (number-to-string a) a)) args))))

(defun vesk-demo--screen-point (point)
  "The screen position of the frame pixel POINT (X . Y), as (X Y)."
  (let ((edges (frame-edges vesk-demo--frame 'native-edges)))
    (list (+ (car point) (nth 0 edges)) (+ (cdr point) (nth 1 edges)))))

(defun vesk-demo--interact ()
  "Hover a chip, drop a dot and type into the dashboard, as a user would.
On X with xdotool the input goes through the X server; otherwise the
events go straight to the dashboard's handler."
  (let* ((chip (vesk-demo--chip-box 2))
         (hover (vesk-demo--dash-point (+ (nth 0 chip) 17) (+ (nth 1 chip) 17)))
         (click (vesk-demo--dash-point 300 215))
         (x-input (and (eq (window-system) 'x) (executable-find "xdotool"))))
    (if x-input
        (progn
          (apply #'vesk-demo--xdotool "mousemove" (vesk-demo--screen-point hover))
          (vesk-demo--expect "hovering a chip lit nothing" (lambda () (eql vesk-demo--hover 2)) 5)
          (apply #'vesk-demo--xdotool "mousemove" (vesk-demo--screen-point click))
          (vesk-demo--xdotool "click" "1")
          (vesk-demo--expect "a click dropped no dot" (lambda () vesk-demo--dots) 5)
          (apply #'vesk-demo--xdotool "mousemove" (vesk-demo--screen-point hover))
          (vesk-demo--expect "the chip went dark" (lambda () (eql vesk-demo--hover 2)) 5)
          (vesk-demo--wait #'ignore 0.3)
          (vesk-demo--xdotool "type" "--delay" "40" "Hello vesk")
          (vesk-demo--expect "typed keys did not arrive"
                             (lambda () (equal vesk-demo--typed "Hello vesk")) 8))
      (let ((at (lambda (type p &rest more)
                  (vesk-demo--dash-event
                   vesk-demo--dash
                   (append (list :type type
                                 :x (float (- (car p) (nth 0 (vesk-surface-geometry vesk-demo--dash))))
                                 :y (float (- (cdr p) (nth 1 (vesk-surface-geometry vesk-demo--dash)))))
                           more)))))
        (funcall at 'pointer-down click :code 1)
        (funcall at 'pointer-move hover)
        (dolist (c (string-to-list "Hello vesk"))
          (funcall at 'key-down hover :key (string c) :code 0))))))

(defun vesk-demo-screenshots (dir)
  "Run the tour unattended and save screenshots of it in DIR.
Start the tour, wait for every surface to draw, and take a screenshot of
the whole screen for the overview and for each part, the last after
hovering, clicking and typing on the dashboard.  Answer the files
written.  Signal an error when a part does not draw; nothing waits
longer than a few seconds."
  (make-directory dir t)
  (vesk-demo--expect "the frame never showed"
                     (lambda () (eq (frame-visible-p (selected-frame)) t)) 10)
  (let ((program (car (vesk-demo--screenshot-command))))
    (unless (executable-find program)
      (error "The screenshots need %s" program)))
  (vesk-demo)
  (let ((files nil))
    (vesk-demo--expect "the surfaces did not take their places"
                       (lambda () (redisplay t)
                         (cl-every #'vesk-surface-geometry
                                   (list vesk-demo--plasma vesk-demo--dash vesk-demo--spark))))
    (vesk-demo--settle vesk-demo--plasma vesk-demo--dash vesk-demo--spark)
    (push (vesk-demo--shoot dir "0-overview") files)
    (cl-loop for (title . _) in vesk-demo--parts for i from 1
             do (vesk-demo-goto-part i)
             (when (= i 4) (vesk-demo--interact))
             (vesk-demo--settle vesk-demo--plasma vesk-demo--dash vesk-demo--spark)
             (push (vesk-demo--shoot
                    dir (format "%d-%s" i (replace-regexp-in-string
                                           "[^a-z0-9]+" "-" (downcase title))))
                   files))
    (nreverse files)))

(defun vesk-demo-screenshots-and-exit ()
  "Take the tour's screenshots and exit Emacs: 0 when done, 1 on failure.
The directory is the first command-line argument left, by default
demo-shots under the current directory.  Meant for `emacs -f'."
  (let ((dir (expand-file-name (or (pop command-line-args-left) "demo-shots")))
        (status 1))
    ;; Whatever happens, Emacs ends within a minute and a half.
    (run-with-timer 90 nil (lambda ()
                             (princ "vesk tour: out of time\n" #'external-debugging-output)
                             (kill-emacs 2)))
    (condition-case err
        (let ((files (vesk-demo-screenshots dir)))
          (princ (format "Screenshots of the vesk tour in %s:\n" dir)
                 #'external-debugging-output)
          (dolist (f files)
            (princ (format "  %s\n" (file-name-nondirectory f)) #'external-debugging-output))
          (setq status 0))
      (error (princ (format "vesk tour failed: %s\n" (error-message-string err))
                    #'external-debugging-output)))
    (vesk-demo-quit)
    (kill-emacs status)))

(provide 'vesk-demo)
;;; vesk-demo.el ends here
