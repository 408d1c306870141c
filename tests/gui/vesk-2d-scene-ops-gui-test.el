;;; vesk-2d-scene-ops-gui-test.el --- Marker sets, group updates and hit-testing on a surface  -*- lexical-binding: t -*-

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
;; Marker sets, polylines, point ranges, partial group updates, compact
;; circles and pixel images built with vesk-2d.el and applied to a
;; "vesk-2d" surface over a real Emacs frame: the provider accepts each
;; operation, refuses a point range past the end with its message, and
;; `vesk-2d-hit' and `vesk-2d-group-point' answer from what it holds.

;;; Code:

(require 'cl-lib)
(require 'vesk-gui-support)
(require 'vesk-2d)

(defun vesk-2d-scene-ops-gui--pixel (rgba x y)
  "The (R G B A) of pixel X Y of a 200-wide read-back RGBA."
  (append (substring rgba (* 4 (+ x (* y 200))) (* 4 (+ x (* y 200) 1))) nil))

(ert-deftest vesk-2d-scene-ops-gui-hit ()
  "Every new operation is held, and hit-testing and point mapping see it."
  (let* ((edges (vesk-gui--known-window "*vesk-2d-scene-ops-gui*"))
         (s (vesk--native-surface-create "vesk-2d"))
         (green (apply #'unibyte-string (apply #'append (make-list 4 '(0 255 0 255))))))
    (should (user-ptrp s))
    (unwind-protect
        (progn
          ;; Group 1 maps (X Y) to (10 + 2X, 10 + Y).
          (should (eq (vesk-2d-scene-apply
                       s `((:background "blue")
                           (:group 1 :translate (10 10) :scale (2 1) :keep-strokes t)
                           (:markers 5 :group 1 :x [10 20 30] :y (10 20 30) :size 8
                                     :colors ("red" "green" "white") :stroke "black")
                           (:polyline 6 :group 1 :x [0 40 80] :y [70 80 70] :width 3
                                      :stroke "white" :fill "#ffffff40" :baseline 100)
                           (:item 7 :compact t
                                  :shape ,(vesk-2d-circle :center '(150 30) :radius 10
                                                          :fill "red"))
                           (:item 8 :image ,(vesk-2d-image :pixels green :pixel-width 2
                                                           :pixel-height 2 :x 180 :y 5
                                                           :w 10 :h 10))
                           (:group 2 :parent 1)
                           (:item 9 :group 2 :shape ,(vesk-2d-rect :w 5 :h 5 :fill "red"))
                           (:delete-group 2 :contents t)))
                      t))
          (should (equal (vesk-2d-scene-stats s) '(:items 4 :groups 1 :revision 1)))
          (vesk-gui--show s (+ (nth 0 edges) 20) (+ (nth 1 edges) 20) 200 100)
          (let ((rgba (vesk--native-surface-grab-rgba s 200 100)))
            (should (equal (vesk-2d-scene-ops-gui--pixel rgba 150 30) '(255 0 0 255)))
            (should (equal (vesk-2d-scene-ops-gui--pixel rgba 185 10) '(0 255 0 255)))
            (should (equal (vesk-2d-scene-ops-gui--pixel rgba 100 5) '(0 0 255 255))))
          (dolist (case '(((150 30) (7))
                          ((50 30) (5 . 1))
                          ((130 85) (6 . 1))
                          ((185 10) (8))
                          ((100 5) nil)))
            (should (equal (list (car case) (apply #'vesk-2d-hit s (car case)))
                           case)))
          (should (equal (vesk-2d-group-point s 1 50 30) '(20.0 . 20.0)))
          (should (equal (vesk-2d-group-point s 1 20 20 t) '(50.0 . 30.0)))
          (should (equal (vesk-2d-group-point s 0 50 30) '(50.0 . 30.0)))
          ;; Hiding a group leaves its other properties as they were.
          (should (vesk-2d-scene-apply s '((:group 1 :visible nil))))
          (should-not (vesk-2d-hit s 50 30))
          (should (vesk-2d-scene-apply s '((:group 1 :visible t))))
          (should (equal (vesk-2d-hit s 50 30) '(5 . 1)))
          ;; Point 1 moves to (130 70) on the surface.
          (should (vesk-2d-scene-apply s '((:points 5 :start 1 :x [60] :y [60]))))
          (should (equal (vesk-2d-hit s 130 70) '(5 . 1)))
          (should-not (vesk-2d-hit s 50 30))
          (should-not (vesk-2d-scene-apply s '((:points 5 :start 3 :x [1] :y [1]))))
          (should (equal vesk-last-error "scene-apply point range out of bounds")))
      (vesk--native-surface-destroy s))))

(provide 'vesk-2d-scene-ops-gui-test)
;;; vesk-2d-scene-ops-gui-test.el ends here
