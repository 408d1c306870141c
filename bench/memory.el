;;; memory.el --- Resident memory per surface and per drawn scene item  -*- lexical-binding: t -*-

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
;; Growth of this Emacs's resident memory (VmRSS after a garbage
;; collection) when surfaces are added, and when a drawn vesk-2d scene
;; gains 10k, then 100k more, rectangle items: the item table, the built
;; rows the renderer keeps and their GPU copies together.  The first surface pays the process's
;; one-time costs (GPU device, programs) and is not counted.

;;; Code:

(require 'bench-support)
(require 'scene)

(defun vesk-bench-memory--surface (x)
  "A vesk-2d surface of 640x400 at frame pixel X, 0 showing one shape, drawn."
  (let ((s (vesk--native-surface-create "vesk-2d")))
    (vesk--native-surface-call s 'scene-apply (vesk-bench-scene--item 0 200 0)
                               [10.0 10.0 50.0 50.0 3.0] "")
    (let ((before (vesk--native-surface-frame-count s)))
      (vesk--native-surface-configure
       s (frame-parameter nil 'window-id) nil 0 0
       (frame-pixel-width) (frame-pixel-height) nil x 0 640 400 0 0 0 0 t)
      (vesk-bench-wait-frame s before))
    s))

(defun vesk-bench-memory--items (s first count)
  "KiB of resident growth when the drawn scene of S gains COUNT rectangle items
numbered from FIRST.  The op string and floats exist before the baseline."
  (let* ((numbers (number-sequence first (+ first count -1)))
         (ops (mapconcat (lambda (n) (vesk-bench-scene--item n 200 (* 5 (- n first))))
                         numbers ""))
         (floats (vconcat (mapcan (lambda (n)
                                    (mapcar #'float (vesk-bench-scene--geometry n)))
                                  numbers)))
         (before (vesk--native-surface-frame-count s))
         (base (vesk-bench-rss-kib)))
    (vesk--native-surface-call s 'scene-apply ops floats "")
    (vesk-bench-wait-frame s before)
    (sleep-for 0.2)
    (- (vesk-bench-rss-kib) base)))

(defun vesk-bench-memory (surfaces)
  "Print KiB per 640x400 vesk-2d surface over SURFACES of them, and KiB per
10k and per 100k scene items."
  (let* ((first (vesk-bench-memory--surface 0))
         (base (progn (sleep-for 0.2) (vesk-bench-rss-kib)))
         (made (mapcar (lambda (i) (vesk-bench-memory--surface (* 20 i)))
                       (number-sequence 1 surfaces))))
    (sleep-for 0.2)
    (vesk-bench-emit "memory-surface-kib" (/ (- (vesk-bench-rss-kib) base) (float surfaces)))
    (mapc #'vesk--native-surface-destroy made)
    ;; Items added to the drawn scene of the first surface.
    (vesk-bench-emit "memory-10k-items-kib" (vesk-bench-memory--items first 1 10000))
    (vesk-bench-emit "memory-100k-items-kib" (vesk-bench-memory--items first 10001 100000))
    (vesk--native-surface-destroy first)))

(provide 'memory)
;;; memory.el ends here
