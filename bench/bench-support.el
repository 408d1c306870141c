;;; bench-support.el --- Helpers the GUI benchmarks share  -*- lexical-binding: t -*-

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
;; Figures leave Emacs as "key value" lines on standard error (through
;; `external-debugging-output'), one a line, for bench/run_all.py to read.

;;; Code:

(require 'vesk-core)

(defun vesk-bench-emit (key value)
  "Print KEY and the number VALUE as one line for the driver."
  (princ (format "%s %.6g\n" key value) #'external-debugging-output))

(defun vesk-bench-percentile (values p)
  "The P-th percentile (0 to 1) of the list VALUES."
  (let ((sorted (sort (copy-sequence values) #'<)))
    (nth (min (1- (length sorted)) (floor (* p (length sorted)))) sorted)))

(defun vesk-bench-median (values)
  "The median of the list VALUES."
  (vesk-bench-percentile values 0.5))

(defun vesk-bench-u32 (n)
  "N as four little-endian bytes."
  (let ((n (logand n #xFFFFFFFF)))
    (unibyte-string (logand n 255) (logand (ash n -8) 255)
                    (logand (ash n -16) 255) (logand (ash n -24) 255))))

(defun vesk-bench-bytes (count byte)
  "A unibyte string of COUNT bytes of value BYTE, as a caller would hand over."
  (encode-coding-string (make-string count byte) 'latin-1))

(defun vesk-bench-opaque-rgba (pixels shade)
  "PIXELS opaque grey RGBA pixels of SHADE, as a unibyte string."
  (let ((s (vesk-bench-bytes (* pixels 4) shade)))
    (dotimes (i pixels)
      (aset s (+ 3 (* 4 i)) 255))
    s))

(defun vesk-bench-wait-frame (surface before &optional poll)
  "Wait until SURFACE has presented more than BEFORE frames (at most 10 s).
Look every POLL seconds, 0.001 unless given."
  (let ((deadline (+ (float-time) 10)))
    (while (and (<= (vesk--native-surface-frame-count surface) before)
                (< (float-time) deadline))
      (accept-process-output nil (or poll 0.001)))))

(defun vesk-bench-show (surface w h)
  "Place SURFACE at frame pixel 0, 0 with size W x H."
  (vesk--native-surface-configure
   surface (frame-parameter nil 'window-id) nil 0 0
   (frame-pixel-width) (frame-pixel-height) nil 0 0 w h 0 0 0 0 t))

(defun vesk-bench-rss-kib ()
  "This Emacs's resident memory in KiB, after a garbage collection."
  (garbage-collect)
  (alist-get 'rss (process-attributes (emacs-pid))))

(defun vesk-bench-cpu-seconds ()
  "CPU seconds this Emacs has used so far, all its threads together."
  (let ((a (process-attributes (emacs-pid))))
    (+ (float-time (alist-get 'utime a)) (float-time (alist-get 'stime a)))))

(defun vesk-bench-image-buffer ()
  "A buffer alone in the frame whose first character will show an image."
  (let ((buffer (get-buffer-create " *vesk-bench-image*")))
    (switch-to-buffer buffer)
    (delete-other-windows)
    (erase-buffer)
    (insert "x")
    (setq-local cursor-type nil)
    (setq mode-line-format nil)
    buffer))

(defun vesk-bench-show-image (image)
  "Show IMAGE in the current buffer and redisplay until it is on screen."
  (put-text-property 1 2 'display image)
  (redisplay t))

(provide 'bench-support)
;;; bench-support.el ends here
