;;; vesk-2d-bytes-gui-test.el --- Marker sets and polylines from float32 bytes on a surface  -*- lexical-binding: t -*-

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
;; Coordinates handed over as unibyte strings of float32 values, from
;; Lisp through the provider to the screen: the same pixels as the same
;; numbers given as vectors, point ranges that move what hit-testing
;; sees, and the provider's refusal of a ragged string.

;;; Code:

(require 'cl-lib)
(require 'vesk-gui-support)
(require 'vesk-2d)

(ert-deftest vesk-2d-bytes-gui-same-pixels ()
  "Byte strings draw what the same numbers as vectors draw."
  (let* ((edges (vesk-gui--known-window "*vesk-2d-bytes-gui*"))
         (s (vesk--native-surface-create "vesk-2d"))
         (xs [20.5 60 100.25 140]) (ys [30 70.5 40 80]) (sizes [6 9 12 15])
         (ops (lambda (x y size)
                `((:clear) (:background "blue")
                  (:markers 5 :x ,x :y ,y :sizes ,size :fill "red"
                            :stroke "white")
                  (:polyline 6 :layer -1 :x ,x :y ,y :width 3 :stroke "yellow")))))
    (should (user-ptrp s))
    (unwind-protect
        (progn
          (should (vesk-2d-scene-apply s (funcall ops xs ys sizes)))
          (vesk-gui--show s (+ (nth 0 edges) 20) (+ (nth 1 edges) 20) 200 100)
          (let ((want (vesk--native-surface-grab-rgba s 200 100)))
            ;; Red and yellow: pixels with some red, over blue.
            (should (> (cl-loop for i from 0 below (length want) by 4
                                count (> (aref want i) 0))
                       200))
            (should (vesk-2d-scene-apply
                     s (funcall ops (vesk-2d-floats-to-bytes xs)
                                (vesk-2d-floats-to-bytes ys)
                                (vesk-2d-floats-to-bytes sizes))))
            (should (equal (vesk--native-surface-grab-rgba s 200 100) want)))
          (should (equal (vesk-2d-hit s 60 70) '(5 . 1)))
          (should (vesk-2d-scene-apply
                   s `((:points 5 :start 1 :x ,(vesk-2d-floats-to-bytes [180])
                                :y ,(vesk-2d-floats-to-bytes [10])))))
          (should (equal (vesk-2d-hit s 180 10) '(5 . 1)))
          ;; A point range whose x string is cut to 7 bytes.
          (pcase-let ((`(,bytes ,floats ,pool)
                       (vesk-2d-encode-scene
                        `((:points 5 :x ,(vesk-2d-floats-to-bytes [1 2])
                                   :y ,(vesk-2d-floats-to-bytes [3 4]))))))
            (aset bytes 17 7)
            (should-not (vesk-call s "scene-apply" bytes floats pool))
            (should (equal vesk-last-error "scene-apply float bytes not a multiple of 4"))))
      (vesk--native-surface-destroy s))))

(provide 'vesk-2d-bytes-gui-test)
;;; vesk-2d-bytes-gui-test.el ends here
