;;; scene.el --- One shape of N changes colour: vesk-2d against svg.el  -*- lexical-binding: t -*-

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
;; The same N rounded rectangles (the grid of bench/d2_frame_bench.cpp) on
;; a 1280x800 area, drawn by a vesk-2d scene and by svg.el shown as an
;; image.  Each update changes one shape's colour and is timed from the
;; Lisp call until the new frame is on screen: for vesk-2d a one-item
;; scene-apply until the surface has presented, for svg.el the DOM edit,
;; `svg-image' and `redisplay'.

;;; Code:

(require 'bench-support)
(require 'svg)

(defconst vesk-bench-scene-width 1280)
(defconst vesk-bench-scene-height 800)

(defun vesk-bench-scene--geometry (n)
  "X, Y, W, H and radius of shape N."
  (list (% (* n 13) 1260) (% (* (/ n 97) 7) 790) 12 8 3))

(defun vesk-bench-scene--rgba8 (n red)
  "Fill of shape N with RED (0 to 255) as an RGBA8 field."
  (logior red (ash 128 8) (ash (/ (* 255 (% n 7)) 7) 16) (ash 204 24)))

(defun vesk-bench-scene--item (n red floats)
  "The scene-apply op of rectangle item N filled with RED, its floats at FLOATS."
  (concat (unibyte-string 9) (vesk-bench-u32 (1+ n)) (vesk-bench-u32 (1+ (% n 10)))
          (vesk-bench-u32 0) (vesk-bench-u32 n) (vesk-bench-u32 #x21)
          (vesk-bench-u32 (vesk-bench-scene--rgba8 n red)) (vesk-bench-u32 0)
          (vesk-bench-u32 floats)))

(defun vesk-bench-scene-vesk (count reps)
  "Milliseconds of REPS one-shape updates of a COUNT-shape vesk-2d scene.
The answer is (MEDIAN . CPU): the median from the Lisp call until the
frame is presented, and the CPU time per update of all of Emacs's
threads, which takes in what putting the frame to the window costs."
  (let* ((s (vesk--native-surface-create "vesk-2d"))
         (ops (mapconcat (lambda (n) (vesk-bench-scene--item n 230 (* 5 n)))
                         (number-sequence 0 (1- count)) ""))
         (floats (vconcat (mapcan (lambda (n)
                                    (mapcar #'float (vesk-bench-scene--geometry n)))
                                  (number-sequence 0 (1- count)))))
         (groups (mapconcat (lambda (g)
                              (concat (unibyte-string 3) (vesk-bench-u32 g) (vesk-bench-u32 0)
                                      (vesk-bench-u32 0) (vesk-bench-u32 1)
                                      (vesk-bench-u32 (length floats))))
                            (number-sequence 1 10) ""))
         (target (/ count 2))
         (patch-floats (vconcat (mapcar #'float (vesk-bench-scene--geometry target))))
         (times nil) (cpu 0.0))
    (vesk--native-surface-call s 'scene-apply (concat groups ops)
                               (vconcat floats [0.0 0.0 1.0 1.0 0.0 0.0 0.0 0.0]) "")
    (let ((before (vesk--native-surface-frame-count s)))
      (vesk-bench-show s vesk-bench-scene-width vesk-bench-scene-height)
      (vesk-bench-wait-frame s before))
    (dotimes (i (+ reps 3))
      (when (= i 3)
        (setq cpu (vesk-bench-cpu-seconds)))
      (let ((before (vesk--native-surface-frame-count s))
            (t0 (float-time)))
        ;; What a caller does per change: encode the one op, apply it.
        (vesk--native-surface-call
         s 'scene-apply (vesk-bench-scene--item target (* 20 (% i 12)) 0) patch-floats "")
        (vesk-bench-wait-frame s before 0.0001)
        (when (>= i 3)
          (push (* 1e3 (- (float-time) t0)) times))))
    (setq cpu (/ (* 1e3 (- (vesk-bench-cpu-seconds) cpu)) reps))
    (vesk--native-surface-destroy s)
    (cons (vesk-bench-median times) cpu)))

(defun vesk-bench-scene--color (n red)
  "The CSS colour of shape N filled with RED (0 to 255)."
  (format "#%02x80%02x" red (/ (* 255 (% n 7)) 7)))

(defun vesk-bench-scene-svg (count reps)
  "Median milliseconds of REPS one-shape updates of a COUNT-shape svg.el image."
  (let* ((svg (svg-create vesk-bench-scene-width vesk-bench-scene-height))
         (target (/ count 2))
         (node nil) (previous nil) (times nil))
    (vesk-bench-image-buffer)
    (svg-rectangle svg 0 0 vesk-bench-scene-width vesk-bench-scene-height :fill "black")
    (dotimes (n count)
      (pcase-let ((`(,x ,y ,w ,h ,r) (vesk-bench-scene--geometry n)))
        (svg-rectangle svg x y w h :rx r :fill (vesk-bench-scene--color n 230)
                       :fill-opacity 0.8)))
    (setq node (nth (+ 3 target) svg))
    (dotimes (i (+ reps 1))
      (let ((t0 (float-time)) image)
        (dom-set-attribute node 'fill (vesk-bench-scene--color target (* 20 (% i 12))))
        (setq image (svg-image svg))
        (vesk-bench-show-image image)
        (when (>= i 1)
          (push (* 1e3 (- (float-time) t0)) times))
        (when previous
          (image-flush previous))
        (setq previous image)))
    (vesk-bench-median times)))

(defun vesk-bench-scene (sizes)
  "Time both ways for each count in SIZES, fewer repetitions when slower."
  (dolist (n sizes)
    (let ((vesk (vesk-bench-scene-vesk n 200)))
      (vesk-bench-emit (format "scene-vesk-ms-%d" n) (car vesk))
      (vesk-bench-emit (format "scene-vesk-cpu-ms-%d" n) (cdr vesk)))
    (vesk-bench-emit (format "scene-svg-ms-%d" n)
                     (vesk-bench-scene-svg n (if (> n 2000) 5 10)))))

(provide 'scene)
;;; scene.el ends here
