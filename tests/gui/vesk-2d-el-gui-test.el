;;; vesk-2d-el-gui-test.el --- vesk-2d builders against a real surface  -*- lexical-binding: t -*-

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
;; Scenes, staged lists and whole frames built with vesk-2d.el and sent to
;; "vesk-2d" surfaces over a real Emacs frame: the provider accepts them,
;; counts what it holds, and draws the expected pixels, read back from the
;; surface and from screenshots.  Image files are binary PPMs written here.

;;; Code:

(require 'cl-lib)
(require 'vesk-gui-support)
(require 'vesk-2d)

(defun vesk-2d-el-gui--setup ()
  "One window showing a buffer with a known background; answer its inside edges."
  (vesk-gui--known-window "*vesk-2d-el-gui*"))

(defmacro vesk-2d-el-gui--with-surface (var dir &rest body)
  "Bind VAR to a vesk-2d surface and DIR to a fresh directory; run BODY.
Both go afterwards."
  (declare (indent 2))
  `(let ((,var (vesk--native-surface-create "vesk-2d"))
         (,dir (make-temp-file "vesk-2d-el-" t)))
     (should (user-ptrp ,var))
     (unwind-protect (progn ,@body)
       (vesk--native-surface-destroy ,var)
       (delete-directory ,dir t))))

(defun vesk-2d-el-gui--show (surface x y)
  "Place SURFACE at X Y, 200 x 100, and wait for a frame."
  (let ((frames (vesk--native-surface-frame-count surface)))
    (should (eq (vesk-gui--configure surface x y 200 100) t))
    (vesk-gui--wait-frames surface (1+ frames))
    (vesk-gui--settle)))

(defun vesk-2d-el-gui--grab (surface)
  "SURFACE read back at 200 x 100."
  (let ((rgba (vesk--native-surface-grab-rgba surface 200 100)))
    (should (= (length rgba) (* 200 100 4)))
    rgba))

(defun vesk-2d-el-gui--pixel (rgba x y)
  "The (R G B A) of pixel X Y of a 200-wide read-back RGBA."
  (append (substring rgba (* 4 (+ x (* y 200))) (* 4 (+ x (* y 200) 1))) nil))

(defun vesk-2d-el-gui--count (rgba box test)
  "How many pixels of RGBA inside BOX (X0 Y0 X1 Y1, exclusive) pass TEST."
  (pcase-let ((`(,x0 ,y0 ,x1 ,y1) box))
    (cl-loop for y from y0 below y1
             sum (cl-loop for x from x0 below x1
                          count (funcall test (vesk-2d-el-gui--pixel rgba x y))))))

(defun vesk-2d-el-gui--white-p (pixel)
  "Whether PIXEL is nearly white."
  (cl-every (lambda (c) (> c 200)) (butlast pixel)))

(defun vesk-2d-el-gui--dark-p (pixel)
  "Whether PIXEL is nearly black."
  (cl-every (lambda (c) (< c 60)) (butlast pixel)))

(ert-deftest vesk-2d-el-gui-scene ()
  "A scene with every kind of operation is held, drawn, and patched."
  (let* ((edges (vesk-2d-el-gui--setup))
         (x (+ (nth 0 edges) 20)) (y (+ (nth 1 edges) 30)))
    (vesk-2d-el-gui--with-surface s dir
      (let ((green (vesk-gui--write-ppm dir "green.ppm" 0 255 0)))
        (should (eq (vesk-2d-scene-apply
                     s (list '(:clear)
                             '(:background "blue")
                             '(:group 7 :translate (100 20) :scale 2)
                             (list :item 1 :group 7
                                   :shape (vesk-2d-rect :w 20 :h 20 :fill "yellow"))
                             (list :item 2 :compact t
                                   :shape (vesk-2d-rect :x 10 :y 10 :w 30 :h 30
                                                        :radius 4 :fill "red"))
                             (list :item 3 :image (vesk-2d-image :file green :x 10 :y 60
                                                                 :w 20 :h 20))
                             (list :item 4 :compact t
                                   :shape (vesk-2d-shadow :x 150 :y 60 :w 20 :h 20
                                                          :blur 4 :fill "black"))
                             (list :item 5 :label (vesk-2d-label :text "Hé" :x 60 :y 60
                                                                 :size 20))
                             (list :item 6 :compact t
                                   :label (vesk-2d-label :text "ok" :x 60 :y 10 :size 16))
                             '(:group 8 :parent 7)
                             (list :item 9 :group 8
                                   :shape (vesk-2d-circle :center '(0 0) :radius 5
                                                          :fill "white"))
                             '(:delete-item 9)
                             '(:delete-group 8)))
                    t))
        (should (equal (vesk-2d-scene-stats s) '(:items 6 :groups 1 :revision 1)))
        (vesk-2d-el-gui--show s x y)
        (let ((rgba (vesk-2d-el-gui--grab s)))
          (should (equal (vesk-2d-el-gui--pixel rgba 110 30) '(255 255 0 255)))
          (should (equal (vesk-2d-el-gui--pixel rgba 25 25) '(255 0 0 255)))
          (should (equal (vesk-2d-el-gui--pixel rgba 20 70) '(0 255 0 255)))
          (should (equal (vesk-2d-el-gui--pixel rgba 195 5) '(0 0 255 255)))
          (should (vesk-2d-el-gui--dark-p (vesk-2d-el-gui--pixel rgba 160 70)))
          (should (> (vesk-2d-el-gui--count rgba '(60 60 98 100) #'vesk-2d-el-gui--white-p) 10))
          (should (> (vesk-2d-el-gui--count rgba '(60 10 96 40) #'vesk-2d-el-gui--white-p) 10)))
        ;; The same item again with only its colour changed.
        (should (eq (vesk-2d-scene-apply
                     s (list (list :item 1 :group 7
                                   :shape (vesk-2d-rect :w 20 :h 20 :fill "green"))))
                    t))
        (should (equal (vesk-2d-scene-stats s) '(:items 6 :groups 1 :revision 2)))
        (should (equal (vesk-2d-el-gui--pixel (vesk-2d-el-gui--grab s) 110 30)
                       '(0 255 0 255)))
        (vesk-gui--expect-screen
         (list (cons (+ x 110) (+ y 30)) (cons (+ x 25) (+ y 25)) (cons (- x 5) (+ y 50)))
         (list '(0 255 0) '(255 0 0) '(#x33 #x66 #x99)))))))

(ert-deftest vesk-2d-el-gui-staged-list ()
  "Staged shapes, labels and images show once committed."
  (let* ((edges (vesk-2d-el-gui--setup))
         (x (+ (nth 0 edges) 20)) (y (+ (nth 1 edges) 30)))
    (vesk-2d-el-gui--with-surface s dir
      (let ((red (vesk-gui--write-ppm dir "red.ppm" 255 0 0))
            (blue (apply #'concat (make-list 4 (unibyte-string 0 0 255 255)))))
        (should (eq (vesk-2d-stage
                     s (list (vesk-2d-background "black")
                             (vesk-2d-rect :x 10 :y 10 :w 40 :h 40 :fill "red"
                                           :stroke "white" :stroke-width 4)
                             (list (vesk-2d-circle :center '(80 30) :radius 15 :fill "#00ff00")
                                   (vesk-2d-line :from '(110 10) :to '(110 90)
                                                 :stroke "yellow" :stroke-width 6))
                             (vesk-2d-label :text "Label" :x 130 :y 10 :size 20)
                             (vesk-2d-image :pixels blue :pixel-width 2 :pixel-height 2
                                            :x 150 :y 60 :w 30 :h 30)
                             (vesk-2d-image :file red :x 10 :y 60 :w 30 :h 30)))
                    t))
        (should (eq (vesk-2d-commit s) t))
        (vesk-2d-el-gui--show s x y)
        (let ((rgba (vesk-2d-el-gui--grab s)))
          (should (equal (vesk-2d-el-gui--pixel rgba 30 30) '(255 0 0 255)))
          (should (equal (vesk-2d-el-gui--pixel rgba 10 30) '(255 255 255 255)))
          (should (equal (vesk-2d-el-gui--pixel rgba 80 30) '(0 255 0 255)))
          (should (equal (vesk-2d-el-gui--pixel rgba 110 50) '(255 255 0 255)))
          (should (equal (vesk-2d-el-gui--pixel rgba 165 75) '(0 0 255 255)))
          (should (equal (vesk-2d-el-gui--pixel rgba 25 75) '(255 0 0 255)))
          (should (equal (vesk-2d-el-gui--pixel rgba 195 95) '(0 0 0 255)))
          (should (> (vesk-2d-el-gui--count rgba '(130 10 200 45) #'vesk-2d-el-gui--white-p)
                     10)))
        (vesk-gui--expect-screen (list (cons (+ x 30) (+ y 30)) (cons (+ x 80) (+ y 30)))
                                 (list '(255 0 0) '(0 255 0)))
        (let ((metrics (vesk-2d-measure-text s "Label" 20 nil '(bold))))
          (should (vectorp metrics))
          (should (> (aref metrics 0) 20)))))))

(ert-deftest vesk-2d-el-gui-frame ()
  "A whole frame replaces what shows; a later submit brings the pending lists back."
  (let* ((edges (vesk-2d-el-gui--setup))
         (x (+ (nth 0 edges) 20)) (y (+ (nth 1 edges) 30)))
    (vesk-2d-el-gui--with-surface s dir
      (let ((green (vesk-gui--write-ppm dir "green.ppm" 0 255 0)))
        (should (eq (vesk-2d-submit-frame
                     s (list (vesk-2d-background "white")
                             (vesk-2d-rect :x 20 :y 20 :w 50 :h 50 :fill "#ff0000")
                             (vesk-2d-label :text "Frame" :x 100 :y 10 :size 20
                                            :color "black")
                             (vesk-2d-image :file green :x 100 :y 60 :w 30 :h 30
                                            :clip '(100 60 15 30))))
                    t))
        (vesk-2d-el-gui--show s x y)
        (let ((rgba (vesk-2d-el-gui--grab s)))
          (should (equal (vesk-2d-el-gui--pixel rgba 40 40) '(255 0 0 255)))
          (should (equal (vesk-2d-el-gui--pixel rgba 105 75) '(0 255 0 255)))
          (should (equal (vesk-2d-el-gui--pixel rgba 125 75) '(255 255 255 255)))
          (should (> (vesk-2d-el-gui--count rgba '(100 10 180 45) #'vesk-2d-el-gui--dark-p)
                     10)))
        (should (eq (vesk-2d-submit s (list (vesk-2d-background "black"))) t))
        (let ((rgba (vesk-2d-el-gui--grab s)))
          (should (equal (vesk-2d-el-gui--pixel rgba 40 40) '(0 0 0 255)))
          (should (equal (vesk-2d-el-gui--pixel rgba 105 75) '(0 0 0 255))))))))

(provide 'vesk-2d-el-gui-test)
;;; vesk-2d-el-gui-test.el ends here
