;;; frame.el --- Full 1920x1080 frames: vesk "present" against create-image  -*- lexical-binding: t -*-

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
;; The same 1920x1080 frames shown from Lisp two ways: handed to a pixels
;; surface with "present" (timed from the Lisp call until the render thread
;; has presented it) and shown by Emacs as a PPM image (`create-image' of
;; the bytes, timed until `redisplay' returns).  Frames alternate between
;; two shades so that nothing can be skipped as unchanged.

;;; Code:

(require 'bench-support)

(defconst vesk-bench-frame-width 1920)
(defconst vesk-bench-frame-height 1080)

(defun vesk-bench-frame-present (count)
  "Median microseconds per present and per Lisp call over COUNT frames."
  (let* ((w vesk-bench-frame-width) (h vesk-bench-frame-height)
         (frames (vector (vesk-bench-opaque-rgba (* w h) 40) (vesk-bench-opaque-rgba (* w h) 200)))
         (s (vesk--native-surface-create "pixels"))
         (times nil) (call-times nil) (cpu 0.0))
    (vesk-bench-show s w h)
    (dotimes (i (+ count 5))
      (when (= i 5)
        (setq cpu (vesk-bench-cpu-seconds)))
      (let ((before (vesk--native-surface-frame-count s))
            (t0 (float-time)))
        (vesk--native-surface-call s 'present (aref frames (% i 2)) w h 1)
        (when (>= i 5)
          (push (* 1e6 (- (float-time) t0)) call-times))
        ;; A frame takes a few milliseconds: looking every millisecond
        ;; would add up to one to each.
        (vesk-bench-wait-frame s before 0.0001)
        ;; The first frames warm caches and size the drawable.
        (when (>= i 5)
          (push (* 1e6 (- (float-time) t0)) times))))
    (setq cpu (/ (* 1e6 (- (vesk-bench-cpu-seconds) cpu)) count))
    (vesk--native-surface-destroy s)
    (vesk-bench-emit "present-us" (vesk-bench-median times))
    (vesk-bench-emit "present-cpu-us" cpu)
    (vesk-bench-emit "present-call-us" (vesk-bench-median call-times))))

(defun vesk-bench-frame-ppm (count)
  "Median microseconds per frame shown as a PPM image over COUNT frames."
  (let* ((w vesk-bench-frame-width) (h vesk-bench-frame-height)
         (header (format "P6\n%d %d\n255\n" w h))
         (frames (vector (concat header (vesk-bench-bytes (* w h 3) 40))
                         (concat header (vesk-bench-bytes (* w h 3) 200))))
         (previous nil) (times nil) (cpu 0.0))
    (vesk-bench-image-buffer)
    (dotimes (i (+ count 2))
      (when (= i 2)
        (setq cpu (vesk-bench-cpu-seconds)))
      (let ((t0 (float-time)) image)
        (setq image (create-image (aref frames (% i 2)) 'pbm t))
        (vesk-bench-show-image image)
        (when (>= i 2)
          (push (* 1e6 (- (float-time) t0)) times))
        (when previous
          (image-flush previous))
        (setq previous image)))
    (vesk-bench-emit "ppm-us" (vesk-bench-median times))
    (vesk-bench-emit "ppm-cpu-us" (/ (* 1e6 (- (vesk-bench-cpu-seconds) cpu)) count))))

(provide 'frame)
;;; frame.el ends here
