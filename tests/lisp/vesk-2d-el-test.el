;;; vesk-2d-el-test.el --- The vesk-2d builders and encoders  -*- lexical-binding: t -*-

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
;; Shape commands, colours, labels, images and the two byte streams built
;; by vesk-2d.el, compared with vectors and bytes written out by hand from
;; the provider's record layouts, and the errors that misuse signals; the
;; decoding of hit-testing and point-mapping answers.

;;; Code:

(require 'ert)
(require 'cl-lib)
(require 'vesk-2d)

(defun vesk-2d-el-test--cmd (&rest spans)
  "Make a 32-float command, zero but for SPANS: SLOT (VALUES...) pairs."
  (let ((v (make-vector 32 0.0)))
    (cl-loop for (slot values) on spans by #'cddr
             do (cl-loop for x in values for i from slot do (aset v i (float x))))
    v))

(defun vesk-2d-el-test--op (opcode &rest fields)
  "OPCODE as one byte followed by each of FIELDS as 32 little-endian bits."
  (apply #'concat (unibyte-string opcode)
         (mapcar (lambda (n)
                   (let ((n (if (< n 0) (+ n #x100000000) n)))
                     (unibyte-string (% n 256) (% (/ n 256) 256)
                                     (% (/ n 65536) 256) (/ n 16777216))))
                 fields)))

(defun vesk-2d-el-test--error (form)
  "The message of the error that evaluating FORM signals."
  (let ((err (should-error (eval form t) :type 'error)))
    (error-message-string err)))

(ert-deftest vesk-2d-el-shapes ()
  "Each builder fills the slots of its kind and the shared paint slots."
  (let ((steel (list (/ 70 255.0) (/ 130 255.0) (/ 180 255.0) 1)))
    (dolist (case
             `(((vesk-2d-rect :x 10 :y 20 :w 30 :h 40 :fill "red")
                ,(vesk-2d-el-test--cmd 0 '(1 10 20 30 40) 12 '(1 0 0 1)))
               ((vesk-2d-rect :w 30 :h 40 :radius 0 :fill "red")
                ,(vesk-2d-el-test--cmd 0 '(1 0 0 30 40) 12 '(1 0 0 1)))
               ((vesk-2d-rect :x 1 :y 2 :w 3 :h 4 :radius 5 :stroke "steel blue"
                              :clip '(6 7 8 9))
                ,(vesk-2d-el-test--cmd 0 '(2 1 2 3 4) 9 '(5 1) 16 steel 20 '(6 7 8 9)))
               ((vesk-2d-circle :center '(50 60) :radius 7 :fill "#336699"
                                :stroke "#00ff0080" :stroke-width 3 :opacity 0.5)
                ,(vesk-2d-el-test--cmd 0 '(3 50 60 7) 10 '(3)
                                       12 '(0.2 0.4 0.6 0.5)
                                       16 (list 0 1 0 (* 0.5 (/ 128 255.0)))))
               ((vesk-2d-line :from '(1 2) :to '(3 4) :stroke '(0 0 1) :stroke-width 2.5)
                ,(vesk-2d-el-test--cmd 0 '(4 1 2 3 4) 10 '(2.5) 16 '(0 0 1 1)))
               ((vesk-2d-cubic :from '(0 0) :c1 '(10 0) :c2 '(10 10) :to '(20 10)
                               :stroke "white")
                ,(vesk-2d-el-test--cmd 0 '(5 0 0 10 0 10 10 20 10) 10 '(1)
                                       16 '(1 1 1 1)))
               ((vesk-2d-triangle :points '((0 0) (10 0) (5 8)) :fill "black"
                                  :gradient '(radial (5 4) 6 "#ffffff"))
                ,(vesk-2d-el-test--cmd 0 '(6 0 0 10 0 5 8) 11 '(2) 12 '(0 0 0 1)
                                       24 '(5 4 6 0) 28 '(1 1 1 1)))
               ((vesk-2d-rect :w 100 :h 10 :fill '(1 0 0 1) :opacity 0.5
                              :gradient '(linear (0 0) (100 0) (0 0 1 1)))
                ,(vesk-2d-el-test--cmd 0 '(1 0 0 100 10) 11 '(1) 12 '(1 0 0 0.5)
                                       24 '(0 0 100 0) 28 '(0 0 1 0.5)))
               ((vesk-2d-arc :center '(20 30) :radius 10 :inner-radius 4 :start 1
                             :sweep 2 :fill "red")
                ,(vesk-2d-el-test--cmd 0 '(7 20 30 10 4 1 2) 12 '(1 0 0 1)))
               ((vesk-2d-arc :center '(0 0) :radius 3 :fill "red")
                ,(vesk-2d-el-test--cmd 0 (list 7 0 0 3 0 0 (* 2 float-pi)) 12 '(1 0 0 1)))
               ((vesk-2d-glyph :char ?A :x 4 :y 5 :fill "white")
                ,(vesk-2d-el-test--cmd 0 '(8 4 5 8 8) 9 '(65) 12 '(1 1 1 1)))
               ((vesk-2d-shadow :x 1 :y 2 :w 3 :h 4 :blur 5 :spread 6 :radius 7
                                :fill "#00000080")
                ,(vesk-2d-el-test--cmd 0 '(9 1 2 3 4 5 6) 9 '(7)
                                       12 (list 0 0 0 (/ 128 255.0))))
               ((vesk-2d-background "blue")
                ,(vesk-2d-el-test--cmd 12 '(0 0 1 1)))))
      (should (equal (eval (car case) t) (cadr case))))))

(ert-deftest vesk-2d-el-colors ()
  "Names, hex strings and float lists become straight RGBA floats, in batch too."
  (dolist (case `(("red" (1.0 0.0 0.0 1.0))
                  ("steel blue" ,(list (/ 70 255.0) (/ 130 255.0) (/ 180 255.0) 1.0))
                  ("SteelBlue" ,(list (/ 70 255.0) (/ 130 255.0) (/ 180 255.0) 1.0))
                  ("#f00" (1.0 0.0 0.0 1.0))
                  ("#336699" (0.2 0.4 0.6 1.0))
                  ("#33669980" ,(list 0.2 0.4 0.6 (/ 128 255.0)))
                  ((0 0.5 1) (0.0 0.5 1.0 1.0))
                  ((0 0.5 1 0.25) (0.0 0.5 1.0 0.25))))
    (should (equal (vesk-2d-color (car case)) (cadr case))))
  (dolist (bad '("no such colour" "#12345" (1 2 3) (0.1 0.2) red nil))
    (should (string-match-p "not a colour" (vesk-2d-el-test--error
                                            `(vesk-2d-color ',bad))))))

(ert-deftest vesk-2d-el-scene-opcodes ()
  "Every scene operation encodes as its record, with its floats and strings."
  (let ((rect (vesk-2d-rect :x 1 :y 2 :w 3 :h 4 :fill "red"))
        (label (vesk-2d-label :text "Grüße" :x 5 :y 6 :size 20 :halign 'center
                              :valign 'bottom :color "#ff0000" :clip '(1 2 3 4)
                              :family "mono" :flags '(bold underline)))
        (plain (vesk-2d-label :text "ok" :x 5 :y 6 :color '(0 0 1 0.5)))
        (image (vesk-2d-image :file "/tmp/pic.png" :x 1 :y 2 :w 3 :h 4
                              :radius 5 :opacity 0.5)))
    (dolist (case
             `(((:clear) ,(vesk-2d-el-test--op 1) [] "")
               ((:background "#336699") ,(vesk-2d-el-test--op 2 0) [0.2 0.4 0.6 1.0] "")
               ((:group 5 :parent 2 :layer -3 :visible nil :translate (10 20)
                        :scale 2 :opacity 0.5 :clip (1 2 3 4))
                ,(vesk-2d-el-test--op 15 5 #x7F 2 -3 0 0)
                [10.0 20.0 2.0 2.0 0.5 1.0 2.0 3.0 4.0] "")
               ((:group 6) ,(vesk-2d-el-test--op 15 6 0 0 0 1 0) [] "")
               ((:delete-group 5) ,(vesk-2d-el-test--op 4 5) [] "")
               ((:item 1 :group 5 :layer 2 :order 7 :shape ,rect)
                ,(vesk-2d-el-test--op 5 1 5 2 7 0) ,rect "")
               ((:item 2 :label ,label)
                ,(vesk-2d-el-test--op 6 2 0 0 0 #x21 5 0 0 7 7 4)
                [5.0 6.0 20.0 1.0 0.0 0.0 1.0 1.0 2.0 3.0 4.0]
                ,(encode-coding-string "Grüßemono" 'utf-8))
               ((:item 3 :image ,image)
                ,(vesk-2d-el-test--op 7 3 0 0 0 0 0 12)
                [1.0 2.0 3.0 4.0 5.0 0.5 0.0 0.0 0.0 0.0] "/tmp/pic.png")
               ((:delete-item 3) ,(vesk-2d-el-test--op 8 3) [] "")
               ((:item 4 :order 1 :compact t
                       :shape ,(vesk-2d-rect :x 1 :y 2 :w 3 :h 4 :radius 5 :fill "red"
                                             :stroke "#0000ff80" :stroke-width 2
                                             :clip '(6 7 8 9)))
                ,(vesk-2d-el-test--op 9 4 0 0 1 #x67 #xFF0000FF #x80FF0000 0)
                [1.0 2.0 3.0 4.0 5.0 2.0 6.0 7.0 8.0 9.0] "")
               ((:item 4 :compact t :shape ,rect)
                ,(vesk-2d-el-test--op 9 4 0 0 0 1 #xFF0000FF 0 0) [1.0 2.0 3.0 4.0] "")
               ((:item 5 :layer -1 :compact t
                       :shape ,(vesk-2d-shadow :x 1 :y 2 :w 3 :h 4 :blur 5 :spread 6
                                               :radius 7 :fill "#00000080"))
                ,(vesk-2d-el-test--op 10 5 0 -1 0 #x80000000 0)
                [1.0 2.0 3.0 4.0 5.0 6.0 7.0] "")
               ((:item 6 :compact t :label ,label)
                ,(vesk-2d-el-test--op 11 6 0 0 0 #x21 #x1000005 #xFF0000FF 0 0 7 7 4)
                [5.0 6.0 20.0 1.0 2.0 3.0 4.0]
                ,(encode-coding-string "Grüßemono" 'utf-8))
               ((:item 6 :compact t :label ,plain)
                ,(vesk-2d-el-test--op 11 6 0 0 0 0 0 #x80FF0000 0 0 2 0 0)
                [5.0 6.0 13.0] "ok")))
      (should (equal (vesk-2d-encode-scene (list (car case))) (cdr case))))))

(ert-deftest vesk-2d-el-scene-pools ()
  "Offsets run on across operations, equal texts share bytes, no text takes none."
  (let* ((a (vesk-2d-label :text "été" :family "sans"))
         (b (vesk-2d-label :text "x" :family "sans"))
         (c (vesk-2d-label :text "été"))
         (encoded (vesk-2d-encode-scene
                   (list (list :item 1 :label a :compact t) nil
                         (list :item 2 :label b :compact t)
                         (list :item 3 :label c :compact t)))))
    (should (equal (car encoded)
                   (concat (vesk-2d-el-test--op 11 1 0 0 0 0 0 #xFFFFFFFF 0 0 5 5 4)
                           (vesk-2d-el-test--op 11 2 0 0 0 0 0 #xFFFFFFFF 3 9 1 5 4)
                           (vesk-2d-el-test--op 11 3 0 0 0 0 0 #xFFFFFFFF 6 0 5 0 0))))
    (should (equal (nth 1 encoded) [0.0 0.0 13.0 0.0 0.0 13.0 0.0 0.0 13.0]))
    (should (equal (nth 2 encoded) (encode-coding-string "étésansx" 'utf-8)))
    (should-not (multibyte-string-p (car encoded)))
    (should-not (multibyte-string-p (nth 2 encoded)))))

(ert-deftest vesk-2d-el-frame-stream ()
  "A frame splits into one shape vector and label and image records."
  (let* ((rect (vesk-2d-rect :w 3 :h 4 :fill "red"))
         (bg (vesk-2d-background "black"))
         (encoded
          (vesk-2d-encode-frame
           (list bg
                 (vesk-2d-label :text "Hi" :x 1 :y 2 :size 10 :color "#00ff00"
                                :halign 'right :flags 2 :family "mono")
                 (list (vesk-2d-image :file "/p.png" :x 1 :y 2 :w 3 :h 4
                                      :clip '(5 6 7 8))
                       nil rect)
                 (vesk-2d-image :file "/p.png" :w 9 :h 9 :opacity 0.5)
                 (vesk-2d-label :text "Lo" :clip '(1 1 2 2))))))
    (should (equal (nth 0 encoded) (vconcat bg rect)))
    (should (equal (nth 1 encoded)
                   (concat (vesk-2d-el-test--op 1 2 2 #xFF00FF00 0 0 2 2 4)
                           (vesk-2d-el-test--op 1 0 #x1000000 #xFFFFFFFF 3 6 2 0 0)
                           (vesk-2d-el-test--op 2 1 10 8 6)
                           (vesk-2d-el-test--op 2 0 20 8 6))))
    (should (equal (nth 2 encoded)
                   [1.0 2.0 10.0 0.0 0.0 13.0 1.0 1.0 2.0 2.0
                        1.0 2.0 3.0 4.0 0.0 1.0 5.0 6.0 7.0 8.0
                        0.0 0.0 9.0 9.0 0.0 0.5]))
    (should (equal (nth 3 encoded) "HimonoLo/p.png"))))

(ert-deftest vesk-2d-el-list-methods ()
  "Staging and the list wrappers send the provider's positional arguments."
  (let ((calls nil)
        (pixels (unibyte-string 1 2 3 255 4 5 6 255)))
    (cl-letf (((symbol-function 'vesk-call)
               (lambda (&rest args) (push args calls) t)))
      (should (vesk-2d-stage
               'surface
               (list (vesk-2d-rect :w 1 :h 1 :fill "red")
                     (vesk-2d-label :text "é" :x 1 :y 2 :size 3 :valign 'center
                                    :color "blue" :flags '(italic))
                     (vesk-2d-image :file "/a.png" :x 1 :y 2 :w 3 :h 4 :clip '(5 6 7 8))
                     (vesk-2d-image :pixels pixels :pixel-width 2 :pixel-height 1)))))
    (should (equal (nreverse calls)
                   `((surface "set-shapes" ,(vesk-2d-rect :w 1 :h 1 :fill "red"))
                     (surface "clear-labels")
                     (surface "clear-images")
                     (surface "add-label" 1.0 2.0 3.0 16 0.0 0.0 1.0 1.0
                              0.0 0.0 0.0 0.0 "é" nil 2)
                     (surface "add-image" 1.0 2.0 3.0 4.0 0.0 1.0 5.0 6.0 7.0 8.0 "/a.png")
                     (surface "add-image" 0.0 0.0 2.0 1.0 0.0 1.0 0.0 0.0 0.0 0.0
                              ,pixels 2 1))))))

(ert-deftest vesk-2d-el-provider-refusal ()
  "A refused call answers nil; scene-stats becomes a property list."
  (cl-letf (((symbol-function 'vesk-call)
             (lambda (_surface method &rest _)
               (pcase method
                 ("scene-stats" [3.0 1.0 2.0])
                 (_ (setq vesk-last-error "refused") nil)))))
    (should (equal (vesk-2d-scene-stats 'surface) '(:items 3 :groups 1 :revision 2)))
    (should-not (vesk-2d-scene-apply 'surface '((:clear))))
    (should-not (vesk-2d-stage 'surface (list (vesk-2d-background "red"))))
    (should (equal vesk-last-error "refused"))))

(ert-deftest vesk-2d-el-misuse ()
  "Misuse signals an error that names the builder and the argument."
  (let ((rect (vesk-2d-rect :w 1 :h 1 :fill "red"))
        (pixel-image (vesk-2d-image :pixels (make-string 4 0 nil)
                                    :pixel-width 1 :pixel-height 1)))
    (dolist (case
             `(((vesk-2d-rect :w 1 :h 1 :bogus 2) ":bogus")
               ((vesk-2d-rect :w 1) "vesk-2d-rect: :h is required")
               ((vesk-2d-rect :w "1" :h 1) ":w must be a number")
               ((vesk-2d-rect :w 1 :h 1 :fill "nope") ":fill is not a colour")
               ((vesk-2d-rect :w 1 :h 1 :fill '(2 0 0)) ":fill is not a colour")
               ((vesk-2d-rect :w 1 :h 1 :fill "red" :opacity 1.5) ":opacity must be at most 1")
               ((vesk-2d-rect :w 1 :h 1 :gradient '(linear (0 0) (1 1) "blue"))
                ":gradient needs :fill")
               ((vesk-2d-rect :w 1 :h 1 :fill "red" :gradient '(conic (0 0) "blue"))
                ":gradient must be")
               ((vesk-2d-circle :center '(1) :radius 2) ":center must be a list of 2")
               ((vesk-2d-triangle :points '((0 0) (1 1))) ":points must be")
               ((vesk-2d-glyph :char 200) ":char must be between 32 and 126")
               ((vesk-2d-background nil) "vesk-2d-background: color is required")
               ((vesk-2d-label :text "x" :color nil) ":color is required")
               ((vesk-2d-encode-scene '((:background nil))) ":background is required")
               ((vesk-2d-label :text "x" :flags '(heavy)) ":flags symbols")
               ((vesk-2d-label :text "x" :flags ,#x1000000) ":flags must be between")
               ((vesk-2d-label :text "x" :family ,(make-string 128 ?a))
                ":family is longer than 127")
               ((vesk-2d-label :text "x" :halign 'middle) ":halign must be one of")
               ((vesk-2d-label :x 1) ":text must be a string")
               ((vesk-2d-image :w 1 :h 1) ":file or :pixels is required")
               ((vesk-2d-image :pixels "abc" :pixel-width 1 :pixel-height 1)
                ":pixels holds 3 bytes")
               ((vesk-2d-image :file "/a.png" :w 1 :h 1 :pixel-width 1)
                ":pixel-width and :pixel-height go with :pixels")
               ((vesk-2d-encode-shapes (list (make-vector 31 0.0))) "not a shape command")
               ((vesk-2d-encode-shapes (list (vesk-2d-label :text "x")))
                "labels and images do not go with the shapes")
               ((vesk-2d-encode-scene '((:frobnicate 1))) "unknown scene operation")
               ((vesk-2d-encode-scene '((:group 0))) ":group must be between 1")
               ((vesk-2d-encode-scene '((:group 1 :bogus 2))) ":bogus")
               ((vesk-2d-encode-scene '((:item -1 :shape ,rect)))
                ":item must be between 0 and 4294967295")
               ((vesk-2d-encode-scene '((:item 1 :layer ,#x80000000 :shape ,rect)))
                ":layer must be between")
               ((vesk-2d-encode-scene '((:item 1 :shape ,rect :label ,rect)))
                "needs one of :shape, :label or :image")
               ((vesk-2d-encode-scene '((:item 1 :label ,rect))) "not a label")
               ((vesk-2d-encode-scene
                 '((:item 1 :compact t :shape ,(vesk-2d-line :from '(0 0) :to '(1 1)
                                                            :stroke "red"))))
                "compact form")
               ((vesk-2d-encode-scene
                 '((:item 1 :compact t
                          :shape ,(vesk-2d-rect :w 1 :h 1 :fill "red"
                                                :gradient '(radial (0 0) 1 "blue")))))
                "compact form")
               ((vesk-2d-encode-scene '((:item 1 :compact t :image ,pixel-image)))
                "images have no compact form")
               ((vesk-2d-encode-frame (list ,pixel-image))
                "pixel images go only into the pending lists")
               ((vesk-2d-encode-frame '("text")) "not a shape, label or image")))
      (should (string-match-p (regexp-quote (cadr case))
                              (vesk-2d-el-test--error (car case)))))))

(ert-deftest vesk-2d-el-scene-ops-encodings ()
  "Each new operation encodes as its record, with its floats and bytes."
  (let ((pixels (unibyte-string 1 2 3 255 4 5 6 128))
        (rgba (unibyte-string 255 0 0 255 0 0 255 128)))
    (dolist (case
             `(((:markers 7 :x [1.0 2.0] :y (3.0 4.0) :fill "red")
                ,(vesk-2d-el-test--op 12 7 0 0 0 0 #x01 2 #xFF0000FF 0 0 0 0)
                [6.0 0.0 1.0 2.0 3.0 4.0] "")
               ((:markers 8 :group 3 :layer -1 :order 9 :shape diamond :x (1) :y (2)
                          :size 4 :sizes (5) :colors ("blue") :stroke "#00ff0080"
                          :stroke-width 2 :scaling t :clip (0 1 2 3))
                ,(vesk-2d-el-test--op 12 8 3 -1 9 2 #x3E 1 0 #x8000FF00 0 0 4)
                [4.0 2.0 1 2 5 0.0 1.0 2.0 3.0] ,(unibyte-string 0 0 255 255))
               ((:markers 9 :shape plus :x [0 1] :y [2 3] :colors ,rgba :stroke "red")
                ,(vesk-2d-el-test--op 12 9 0 0 0 5 #x22 2 0 #xFF0000FF 0 0 8)
                [6.0 1.0 0 1 2 3] ,rgba)
               ((:polyline 4 :x [0 10 20] :y [5 6 7] :stroke "red")
                ,(vesk-2d-el-test--op 13 4 0 0 0 0 3 #xFF0000FF 0 0)
                [1.0 0.0 0 10 20 5 6 7] "")
               ((:polyline 5 :group 2 :order 1 :x (0 1) :y (2 3) :width 3 :stroke "blue"
                           :fill "#ff000080" :baseline 100 :scaling t :clip (1 2 3 4))
                ,(vesk-2d-el-test--op 13 5 2 0 1 #x07 2 #xFFFF0000 #x800000FF 0)
                [3.0 100.0 0 1 2 3 1.0 2.0 3.0 4.0] "")
               ((:points 4 :start 2 :x [7.5] :y [8.5])
                ,(vesk-2d-el-test--op 14 4 2 1 0) [7.5 8.5] "")
               ((:points 4 :x () :y ()) ,(vesk-2d-el-test--op 14 4 0 0 0) [] "")
               ((:delete-group 9 :contents t) ,(vesk-2d-el-test--op 16 9) [] "")
               ((:delete-group 9 :contents nil) ,(vesk-2d-el-test--op 4 9) [] "")
               ((:item 3 :compact t
                       :shape ,(vesk-2d-circle :center '(5 6) :radius 7 :fill "red"))
                ,(vesk-2d-el-test--op 17 3 0 0 0 #x01 #xFF0000FF 0 0)
                [5.0 6.0 7.0] "")
               ((:item 3 :group 1 :compact t
                       :shape ,(vesk-2d-circle :center '(5 6) :radius 7 :fill "red"
                                               :stroke "blue" :stroke-width 2
                                               :clip '(1 2 3 4)))
                ,(vesk-2d-el-test--op 17 3 1 0 0 #x47 #xFF0000FF #xFFFF0000 0)
                [5.0 6.0 7.0 2.0 1.0 2.0 3.0 4.0] "")
               ((:item 6 :layer 2
                       :image ,(vesk-2d-image :pixels pixels :pixel-width 2 :pixel-height 1
                                              :x 1 :y 2 :radius 3 :clip '(4 5 6 7)))
                ,(vesk-2d-el-test--op 18 6 0 2 0 0 2 1 0 8)
                [1.0 2.0 2.0 1.0 3.0 1.0 4.0 5.0 6.0 7.0] ,pixels)))
      (should (equal (vesk-2d-encode-scene (list (car case))) (cdr case))))))

(ert-deftest vesk-2d-el-scene-ops-group-masks ()
  "A group operation sets the mask bits of exactly the properties it gives."
  (dolist (case
           `(((:group 4) 0 0 0 1 [])
             ((:group 4 :parent 2) #x01 2 0 1 [])
             ((:group 4 :layer -5) #x02 0 -5 1 [])
             ((:group 4 :visible nil) #x04 0 0 0 [])
             ((:group 4 :translate (1 2) :opacity 0.5) #x28 0 0 1 [1.0 2.0 0.5])
             ((:group 4 :scale 3) #x10 0 0 1 [3.0 3.0])
             ((:group 4 :scale (2 0.5) :keep-strokes t) #x90 0 0 3 [2.0 0.5])
             ((:group 4 :clip (1 2 3 4)) #x40 0 0 1 [1.0 2.0 3.0 4.0])
             ((:group 4 :clip nil :keep-strokes nil) #xC0 0 0 1 [0.0 0.0 0.0 0.0])))
    (pcase-let ((`(,op ,mask ,parent ,layer ,flags ,floats) case))
      (should (equal (vesk-2d-encode-scene (list op))
                     (list (vesk-2d-el-test--op 15 4 mask parent layer flags 0)
                           floats ""))))))

(ert-deftest vesk-2d-el-scene-ops-sequences ()
  "Points come as vectors or lists alike, and offsets run on after them."
  (let ((xs (make-vector 1000 0.5))
        (ys (number-sequence 0 999)))
    (should (equal (vesk-2d-encode-scene `((:markers 1 :x ,xs :y ,(vconcat ys))
                                           (:polyline 2 :x ,(append xs nil) :y ,ys)))
                   (vesk-2d-encode-scene `((:markers 1 :x ,(append xs nil) :y ,ys)
                                           (:polyline 2 :x ,xs :y ,(vconcat ys))))))
    (pcase-let ((`(,ops ,floats ,_)
                 (vesk-2d-encode-scene `((:markers 1 :x ,xs :y ,ys)
                                         (:points 1 :start 10 :x [1 2] :y [3 4])))))
      (should (equal (substring ops 49)
                     (vesk-2d-el-test--op 14 1 10 2 2002)))
      (should (equal (length floats) 2006))
      (should (equal (substring floats 2002) [1 2 3 4])))))

(ert-deftest vesk-2d-el-scene-ops-misuse ()
  "Misuse of the new operations signals an error that names the argument."
  (dolist (case
           '(((:markers 1 :y [1]) ":x is required")
             ((:markers 1 :x [1 2] :y [1]) ":y must hold 2 numbers, not 1")
             ((:markers 1 :x [1 a] :y [1 2]) ":x must be a list or vector of numbers")
             ((:markers 1 :x "ab" :y "ab") ":x holds 2 bytes, not a multiple of 4")
             ((:markers 1 :x [1] :y [1] :shape star) ":shape must be one of")
             ((:markers 1 :x [1] :y [1] :sizes [1 2]) ":sizes must hold 1 numbers")
             ((:markers 1 :x [1] :y [1] :sizes [-1]) ":sizes must hold numbers of at least 0")
             ((:markers 1 :x [1] :y [1] :size -1) ":size must be at least 0")
             ((:markers 1 :x [1 2] :y [1 2] :colors ("red")) ":colors must be a list of 2")
             ((:markers 1 :x [1] :y [1] :colors ("nope")) ":colors is not a colour")
             ((:markers 1 :x [1] :y [1] :colors (nil)) ":colors is required")
             ((:markers 1 :x [1 2] :y [1 2] :colors "abcd") ":colors holds 4 bytes")
             ((:markers 1 :x [1] :y [1] :colors "ab\u00e9d") "unibyte")
             ((:markers 1 :x [1] :y [1] :bogus 2) ":bogus")
             ((:markers -1 :x [1] :y [1]) ":markers must be between 0")
             ((:polyline 1 :x [1] :y [1] :width -2) ":width must be at least 0")
             ((:polyline 1 :x [1] :y [1] :fill "nope") ":fill is not a colour")
             ((:polyline 1 :x [1] :y [1] :layer 1.5) ":layer must be an integer")
             ((:points 1 :x [1]) ":y is required")
             ((:points 1 :start -1 :x [1] :y [1]) ":start must be between 0")
             ((:group 1 :scale (1 2 3)) ":scale must be a number or a list (SX SY)")
             ((:group 1 :scale (1 -2)) ":scale must be at least 0")
             ((:group 1 :translate 5) ":translate must be a list of 2")
             ((:group 1 :keep) ":keep")
             ((:delete-group 1 :everything t) ":everything")
             ((:delete-group 0 :contents t) ":delete-group must be between 1")))
    (let ((err (should-error (vesk-2d-encode-scene (list (car case))) :type 'error)))
      (should (string-match-p (regexp-quote (cadr case)) (error-message-string err))))))

(ert-deftest vesk-2d-el-scene-ops-hit ()
  "Hit answers decode into (ID . INDEX); the point is sent as two floats."
  (dolist (case `((nil nil)
                  (7 (7 . nil))
                  (,(+ 7 (ash 1 32)) (7 . 0))
                  (,(+ #xFFFFFFFF (ash 43 32)) (#xFFFFFFFF . 42))
                  (,(ash #xFFFFFFFF 32) (0 . #xFFFFFFFE))
                  (-1 (#xFFFFFFFF . #xFFFFFFFE))
                  (t nil)))
    (let (sent)
      (cl-letf (((symbol-function 'vesk-call)
                 (lambda (&rest args) (setq sent args) (car case))))
        (should (equal (vesk-2d-hit 'surface 3 4.5) (cadr case)))
        (should (equal sent '(surface "scene-hit" 3.0 4.5)))))))

(ert-deftest vesk-2d-el-scene-ops-group-point ()
  "Mapped points decode into (X . Y), either way."
  (dolist (case '(((5 1 2) (surface "group-point" 5 1.0 2.0 0) [3.0 4.0] (3.0 . 4.0))
                  ((5 1 2 t) (surface "group-point" 5 1.0 2.0 1) [-1.5 0.0] (-1.5 . 0.0))
                  ((0 1 2) (surface "group-point" 0 1.0 2.0 0) nil nil)
                  ((5 1 2) (surface "group-point" 5 1.0 2.0 0) [1.0] nil)))
    (pcase-let ((`(,args ,expected-call ,answer ,expected) case)
                (sent nil))
      (cl-letf (((symbol-function 'vesk-call)
                 (lambda (&rest call) (setq sent call) answer)))
        (should (equal (apply #'vesk-2d-group-point 'surface args) expected))
        (should (equal sent expected-call))))))

(provide 'vesk-2d-el-test)
;;; vesk-2d-el-test.el ends here
