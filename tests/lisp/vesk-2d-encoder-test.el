;;; vesk-2d-encoder-test.el --- The scene encoder against its first version  -*- lexical-binding: t -*-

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
;; The encoder writes into growing buffers now.  Its first version, which
;; built a string per field, is kept below as the reference: every
;; operation it knew must come out byte for byte the same, alone and
;; with offsets running on across many operations.

;;; Code:

(require 'ert)
(require 'cl-lib)
(require 'vesk-2d)

;;;; The first encoder

(defun vesk-2d-reference--u32 (n)
  "N as four little-endian bytes; negative N in two's complement."
  (let ((n (logand n vesk-2d--max-u32)))
    (unibyte-string (logand n 255) (logand (ash n -8) 255)
                    (logand (ash n -16) 255) (ash n -24))))

(cl-defstruct (vesk-2d-reference--stream (:constructor vesk-2d-reference--make-stream)
                               (:copier nil))
  "A byte stream being encoded with its float and string pools, in reverse."
  (ops nil) (floats nil) (float-count 0) (strings nil) (string-bytes 0)
  (string-offsets (make-hash-table :test #'equal)))

(defun vesk-2d-reference--emit (stream opcode &rest fields)
  "Append to STREAM an operation of OPCODE followed by the byte FIELDS."
  (push (apply #'concat (unibyte-string opcode) fields)
        (vesk-2d-reference--stream-ops stream)))

(defun vesk-2d-reference--pool-floats (stream floats)
  "Append the list FLOATS to STREAM's float pool; answer its offset field."
  (let ((offset (vesk-2d-reference--stream-float-count stream)))
    (push floats (vesk-2d-reference--stream-floats stream))
    (cl-incf (vesk-2d-reference--stream-float-count stream) (length floats))
    (vesk-2d-reference--u32 offset)))

(defun vesk-2d-reference--pool-string (stream text)
  "Put TEXT into STREAM's string pool as UTF-8; answer its offset and length.
Equal texts share their bytes; nil and the empty string take none."
  (let* ((bytes (encode-coding-string (or text "") 'utf-8))
         (offsets (vesk-2d-reference--stream-string-offsets stream))
         (offset (cond ((zerop (length bytes)) 0)
                       ((gethash bytes offsets))
                       (t (push bytes (vesk-2d-reference--stream-strings stream))
                          (prog1 (puthash bytes (vesk-2d-reference--stream-string-bytes stream)
                                          offsets)
                            (cl-incf (vesk-2d-reference--stream-string-bytes stream)
                                     (length bytes)))))))
    (concat (vesk-2d-reference--u32 offset) (vesk-2d-reference--u32 (length bytes)))))

(defun vesk-2d-reference--stream-result (stream)
  "STREAM's operations, float pool and string pool, ready to send."
  (list (apply #'concat (reverse (vesk-2d-reference--stream-ops stream)))
        (vconcat (apply #'append (reverse (vesk-2d-reference--stream-floats stream))))
        (apply #'concat (reverse (vesk-2d-reference--stream-strings stream)))))

(defun vesk-2d-reference--compact-label-fields (stream label)
  "The fields of LABEL that compact text records share, pooled in STREAM.
Align, flags, RGBA8 colour, float offset, text and family."
  (let ((clip (vesk-2d--label-clip label)))
    (concat (vesk-2d-reference--u32 (vesk-2d--label-align label))
            (vesk-2d-reference--u32 (logior (vesk-2d--label-flags label)
                                  (if clip vesk-2d--clip-present 0)))
            (vesk-2d-reference--u32 (vesk-2d--rgba8 (vesk-2d--label-color label)))
            (vesk-2d-reference--pool-floats stream (append (list (vesk-2d--label-x label)
                                                       (vesk-2d--label-y label)
                                                       (vesk-2d--label-size label))
                                                 clip))
            (vesk-2d-reference--pool-string stream (vesk-2d--label-text label))
            (vesk-2d-reference--pool-string stream (vesk-2d--label-family label)))))

(defun vesk-2d-reference--file-image (who image)
  "IMAGE given to WHO, which must be a file image."
  (unless (vesk-2d-image-p image)
    (vesk-2d--fail who "not an image: %S" image))
  (unless (vesk-2d--image-file image)
    (vesk-2d--fail who "pixel images go only into the pending lists"))
  image)

(defconst vesk-2d-reference--scene-opcodes
  '((clear . 1) (background . 2) (group . 3) (delete-group . 4) (shape . 5)
    (label . 6) (image . 7) (delete-item . 8) (rect . 9) (shadow . 10)
    (compact-label . 11))
  "Operations of the scene stream and their opcodes.")

(defconst vesk-2d-reference--rect-flags
  '((fill . #x01) (stroke . #x02) (clip . #x04) (radius . #x20) (stroke-width . #x40))
  "Flag bits of the compact rectangle operation.")

(defun vesk-2d-reference--slots (cmd from count)
  "COUNT floats of the command CMD from slot FROM, as a list."
  (append (substring cmd from (+ from count)) nil))

(defun vesk-2d-reference--slots-zero-p (cmd slots)
  "Whether every slot of CMD in the list SLOTS is zero."
  (cl-every (lambda (i) (zerop (aref cmd i))) slots))

(defun vesk-2d-reference--nonzero-p (values)
  "Whether any number of the list VALUES is not zero."
  (cl-some (lambda (v) (/= v 0)) values))

(defun vesk-2d-reference--compact-shape (who stream header cmd)
  "Append the shape CMD as a compact rectangle or shadow item to STREAM.
HEADER is the item header; WHO signals when CMD has no compact form."
  (let* ((kind (round (aref cmd (vesk-2d--slot 'kind))))
         (fill (vesk-2d-reference--slots cmd (vesk-2d--slot 'fill) 4))
         (stroke (vesk-2d-reference--slots cmd (vesk-2d--slot 'stroke) 4))
         (clip (vesk-2d-reference--slots cmd (vesk-2d--slot 'clip) 4))
         (rounded (= kind (alist-get 'rounded-rect vesk-2d--kinds)))
         (width (/= (aref cmd (vesk-2d--slot 'line-width)) 0))
         (clipped (vesk-2d-reference--nonzero-p clip))
         (parts `((fill . ,(vesk-2d-reference--nonzero-p fill))
                  (stroke . ,(vesk-2d-reference--nonzero-p stroke))
                  (clip . ,clipped) (radius . ,rounded) (stroke-width . ,width))))
    (cond
     ((and (memq kind (list (alist-get 'rect vesk-2d--kinds)
                            (alist-get 'rounded-rect vesk-2d--kinds)))
           (vesk-2d-reference--slots-zero-p
            cmd (append (unless rounded (list (vesk-2d--slot 'detail)))
                        (number-sequence (1+ (vesk-2d--slot 'height))
                                         (1- (vesk-2d--slot 'detail)))
                        (list (vesk-2d--slot 'gradient))
                        (number-sequence (vesk-2d--slot 'gradient-geometry)
                                         (1- vesk-2d--cmd-floats)))))
      (vesk-2d-reference--emit stream (alist-get 'rect vesk-2d-reference--scene-opcodes) header
                     (vesk-2d-reference--u32 (cl-loop for (part . on) in parts when on
                                            sum (alist-get part vesk-2d-reference--rect-flags)))
                     (vesk-2d-reference--u32 (vesk-2d--rgba8 fill))
                     (vesk-2d-reference--u32 (vesk-2d--rgba8 stroke))
                     (vesk-2d-reference--pool-floats
                      stream (append (vesk-2d-reference--slots cmd (vesk-2d--slot 'x) 4)
                                     (if rounded
                                         (list (aref cmd (vesk-2d--slot 'detail))))
                                     (if width
                                         (list (aref cmd (vesk-2d--slot 'line-width))))
                                     (if clipped clip)))))
     ((and (= kind (alist-get 'shadow vesk-2d--kinds))
           (vesk-2d-reference--slots-zero-p
            cmd (append (number-sequence (1+ (vesk-2d--slot 'spread))
                                         (1- (vesk-2d--slot 'detail)))
                        (list (vesk-2d--slot 'line-width) (vesk-2d--slot 'gradient))
                        (number-sequence (vesk-2d--slot 'stroke)
                                         (1- vesk-2d--cmd-floats)))))
      (vesk-2d-reference--emit stream (alist-get 'shadow vesk-2d-reference--scene-opcodes) header
                     (vesk-2d-reference--u32 (vesk-2d--rgba8 fill))
                     (vesk-2d-reference--pool-floats
                      stream (append (vesk-2d-reference--slots cmd (vesk-2d--slot 'x) 6)
                                     (list (aref cmd (vesk-2d--slot 'detail)))))))
     (t (vesk-2d--fail who "only rectangles without gradient and shadows \
without stroke or clip have a compact form")))))

(defun vesk-2d-reference--scene-item (who stream op)
  "Append the item operation OP, given to WHO, to STREAM."
  (cl-destructuring-bind (&key item (group 0) (layer 0) (order 0)
                               shape label image compact)
      op
    (let ((header (concat (vesk-2d-reference--u32 (vesk-2d--id who :item item))
                          (vesk-2d-reference--u32 (vesk-2d--id who :group group))
                          (vesk-2d-reference--u32 (vesk-2d--layer who layer))
                          (vesk-2d-reference--u32 (vesk-2d--id who :order order)))))
      (unless (= 1 (cl-count-if #'identity (list shape label image)))
        (vesk-2d--fail who "item %S needs one of :shape, :label or :image" item))
      (cond
       (shape
        (unless (and (vectorp shape) (= (length shape) vesk-2d--cmd-floats))
          (vesk-2d--fail who "item %S: :shape must be one command, not %S"
                         item shape))
        (vesk-2d--check-shape who shape)
        (if compact
            (vesk-2d-reference--compact-shape who stream header shape)
          (vesk-2d-reference--emit stream (alist-get 'shape vesk-2d-reference--scene-opcodes) header
                         (vesk-2d-reference--pool-floats stream (append shape nil)))))
       (label
        (unless (vesk-2d-label-p label)
          (vesk-2d--fail who "item %S: not a label: %S" item label))
        (if compact
            (vesk-2d-reference--emit stream (alist-get 'compact-label vesk-2d-reference--scene-opcodes)
                           header (vesk-2d-reference--compact-label-fields stream label))
          (vesk-2d-reference--emit stream (alist-get 'label vesk-2d-reference--scene-opcodes) header
                         (vesk-2d-reference--u32 (vesk-2d--label-align label))
                         (vesk-2d-reference--u32 (vesk-2d--label-flags label))
                         (vesk-2d-reference--pool-floats
                          stream (append (list (vesk-2d--label-x label)
                                               (vesk-2d--label-y label)
                                               (vesk-2d--label-size label))
                                         (vesk-2d--label-color label)
                                         (or (vesk-2d--label-clip label)
                                             (make-list 4 0.0))))
                         (vesk-2d-reference--pool-string stream (vesk-2d--label-text label))
                         (vesk-2d-reference--pool-string stream
                                               (vesk-2d--label-family label)))))
       (t
        (when compact
          (vesk-2d--fail who "item %S: images have no compact form" item))
        (vesk-2d-reference--file-image who image)
        (vesk-2d-reference--emit stream (alist-get 'image vesk-2d-reference--scene-opcodes) header
                       (vesk-2d-reference--pool-floats
                        stream (append (vesk-2d--image-floats image)
                                       (or (vesk-2d--image-clip image)
                                           (make-list 4 0.0))))
                       (vesk-2d-reference--pool-string stream (vesk-2d--image-file image))))))))

(defun vesk-2d-reference--scene-op (stream op)
  "Append the scene operation OP to STREAM."
  (let ((who 'vesk-2d-reference-encode-scene))
    (pcase op
      ('(:clear) (vesk-2d-reference--emit stream (alist-get 'clear vesk-2d-reference--scene-opcodes)))
      (`(:background ,color)
       (vesk-2d-reference--emit stream (alist-get 'background vesk-2d-reference--scene-opcodes)
                      (vesk-2d-reference--pool-floats
                       stream (vesk-2d--color
                               who :background
                               (vesk-2d--required who :background color)))))
      (`(:delete-group ,id)
       (vesk-2d-reference--emit stream (alist-get 'delete-group vesk-2d-reference--scene-opcodes)
                      (vesk-2d-reference--u32 (vesk-2d--integer who :delete-group id 1
                                                      vesk-2d--max-u32))))
      (`(:delete-item ,id)
       (vesk-2d-reference--emit stream (alist-get 'delete-item vesk-2d-reference--scene-opcodes)
                      (vesk-2d-reference--u32 (vesk-2d--id who :delete-item id))))
      (`(:item . ,_) (vesk-2d-reference--scene-item who stream op))
      (_ (vesk-2d--fail who "unknown scene operation %S" op)))))

(defun vesk-2d-reference-encode-scene (ops)
  "The old encoding of the scene operations OPS."
  (let ((stream (vesk-2d-reference--make-stream)))
    (dolist (op ops)
      (when op (vesk-2d-reference--scene-op stream op)))
    (vesk-2d-reference--stream-result stream)))

(defun vesk-2d-reference-encode-frame (drawables)
  "The old encoding of the frame DRAWABLES."
  (let ((who 'vesk-2d-reference-encode-frame)
        (stream (vesk-2d-reference--make-stream)))
    (pcase-let ((`(,shapes ,labels ,images) (vesk-2d--sort who drawables)))
      (dolist (label labels)
        (vesk-2d-reference--emit stream (alist-get 'label vesk-2d--meta-opcodes)
                       (vesk-2d-reference--compact-label-fields stream label)))
      (dolist (image images)
        (let ((clip (vesk-2d--image-clip (vesk-2d-reference--file-image who image))))
          (vesk-2d-reference--emit stream (alist-get 'image vesk-2d--meta-opcodes)
                         (vesk-2d-reference--u32 (if clip vesk-2d--meta-image-clip 0))
                         (vesk-2d-reference--pool-floats
                          stream (append (vesk-2d--image-floats image) clip))
                         (vesk-2d-reference--pool-string stream (vesk-2d--image-file image)))))
      (cons shapes (vesk-2d-reference--stream-result stream)))))

;;;; Tests

(defun vesk-2d-encoder-test--ops ()
  "One scene operation of each kind the first encoder knew, and variants."
  (let ((label (vesk-2d-label :text "Grüße" :x 5 :y 6 :size 20 :halign 'center
                              :valign 'bottom :color "#ff0000" :clip '(1 2 3 4)
                              :family "mono" :flags '(bold underline)))
        (plain (vesk-2d-label :text "ok" :x 5.5 :y 6 :color '(0 0 1 0.5))))
    `((:clear)
      (:background "steel blue")
      (:delete-group 9)
      (:delete-item 4)
      ,@(cl-loop
         for shape in (list (vesk-2d-rect :x 1 :y 2 :w 3 :h 4 :fill "red")
                            (vesk-2d-circle :center '(5 6) :radius 7 :fill "#336699"
                                            :stroke "white" :stroke-width 2)
                            (vesk-2d-line :from '(1 2) :to '(3 4) :stroke "blue")
                            (vesk-2d-cubic :from '(0 0) :c1 '(1 0) :c2 '(1 1) :to '(2 1)
                                           :stroke "red" :clip '(0 0 9 9))
                            (vesk-2d-triangle :points '((0 0) (4 0) (2 3)) :fill "red"
                                              :gradient '(linear (0 0) (4 0) "blue"))
                            (vesk-2d-arc :center '(9 9) :radius 5 :sweep 1 :fill "red")
                            (vesk-2d-glyph :char ?Q :fill "white")
                            (vesk-2d-shadow :w 5 :h 6 :blur 2 :fill "#00000080"))
         for i from 10
         collect `(:item ,i :group 3 :layer -2 :order ,(* 7 i) :shape ,shape))
      ,@(cl-loop
         for shape in (list (vesk-2d-rect :x 1 :y 2 :w 3 :h 4 :fill "red")
                            (vesk-2d-rect :x 1 :y 2 :w 3 :h 4 :radius 2 :stroke "red"
                                          :stroke-width 0.5 :clip '(0 1 2 3))
                            (vesk-2d-rect :w 3 :h 4 :stroke "#0000ff80" :opacity 0.3)
                            (vesk-2d-shadow :x 1 :y 2 :w 3 :h 4 :blur 5 :spread -6
                                            :radius 7 :fill "#00000080"))
         for i from 20
         collect `(:item ,i :order 1 :compact t :shape ,shape))
      (:item 30 :label ,label)
      (:item 31 :group 2 :label ,plain)
      (:item 32 :compact t :label ,label)
      (:item 33 :compact t :label ,plain)
      (:item 34 :image ,(vesk-2d-image :file "/tmp/pic.png" :x 1 :y 2 :w 3 :h 4
                                       :radius 5 :opacity 0.5))
      (:item 35 :layer 4 :image ,(vesk-2d-image :file "/tmp/pic.png" :w 3 :h 4
                                                :clip '(1 2 3 4))))))

(ert-deftest vesk-2d-encoder-same-bytes ()
  "Each operation, and all of them in one stream, encode as they used to."
  (let ((ops (vesk-2d-encoder-test--ops)))
    (dolist (op ops)
      (should (equal (vesk-2d-encode-scene (list op))
                     (vesk-2d-reference-encode-scene (list op)))))
    ;; Many operations: offsets run on, texts are shared, buffers grow.
    (let ((many (apply #'append (make-list 40 ops))))
      (should (equal (vesk-2d-encode-scene many)
                     (vesk-2d-reference-encode-scene many))))))

(ert-deftest vesk-2d-encoder-same-frame ()
  "Frames of shapes, labels and images encode as they used to."
  (let ((frame (list (vesk-2d-background "black")
                     (vesk-2d-label :text "Hi" :x 1 :y 2 :size 10 :color "#00ff00"
                                    :halign 'right :flags 2 :family "mono")
                     (list (vesk-2d-image :file "/p.png" :x 1 :y 2 :w 3 :h 4
                                          :clip '(5 6 7 8))
                           nil (vesk-2d-rect :w 3 :h 4 :fill "red"))
                     (vesk-2d-image :file "/p.png" :w 9 :h 9 :opacity 0.5)
                     (vesk-2d-label :text "Lo" :clip '(1 1 2 2)))))
    (dolist (drawables (list nil frame (make-list 50 frame)))
      (should (equal (vesk-2d-encode-frame drawables)
                     (vesk-2d-reference-encode-frame drawables))))))

;;;; Geometry as float32 bytes

(defun vesk-2d-encoder-test--op (opcode &rest fields)
  "An operation of OPCODE with the 32-bit FIELDS."
  (apply #'concat (unibyte-string opcode) (mapcar #'vesk-2d-reference--u32 fields)))

(ert-deftest vesk-2d-encoder-float32-bits ()
  "Numbers become the float32 bits a C conversion gives, ties to even."
  (dolist (case `((1 . #x3F800000) (-2.5 . #xC0200000) (0.1 . #x3DCCCCCD)
                  (1e-45 . #x00000001) (3.4028234663852886e38 . #x7F7FFFFF)
                  (3.4028235677973362e38 . #x7F7FFFFF)
                  (3.4028235677973366e38 . #x7F800000) (1e39 . #x7F800000)
                  (-0.0 . #x80000000) (1.0e+INF . #x7F800000) (-1.0e+INF . #xFF800000)
                  (,(+ 1 (expt 2.0 -24)) . #x3F800000)
                  (,(+ 1 (* 3 (expt 2.0 -24))) . #x3F800002)
                  (,(expt 2.0 -150) . 0) (,(* 3 (expt 2.0 -150)) . 2)
                  (,(- (expt 2.0 -126) (expt 2.0 -150)) . #x00800000)
                  (16777217 . #x4B800000) (-1e-300 . #x80000000)
                  (0.0e+NaN . #x7FC00000) (-0.0e+NaN . #xFFC00000)))
    (should (equal (vesk-2d-floats-to-bytes (vector (car case)))
                   (vesk-2d-reference--u32 (cdr case)))))
  (should (equal (vesk-2d-floats-to-bytes '(1 -2.5))
                 (concat (vesk-2d-reference--u32 #x3F800000)
                         (vesk-2d-reference--u32 #xC0200000))))
  (should-not (multibyte-string-p (vesk-2d-floats-to-bytes [255.0]))))

(ert-deftest vesk-2d-encoder-geometry-bytes ()
  "Byte strings go into the pool unread, through operations 19 to 21.
Numbers given beside them are turned into bytes; equal strings share."
  (let* ((xb (vesk-2d-floats-to-bytes [1.5 -2]))
         ;; A quiet NaN and all bits set: passed on as they are.
         (yb (unibyte-string 0 0 192 127 255 255 255 255))
         (sb (vesk-2d-floats-to-bytes [4 5]))
         (cb (unibyte-string 255 0 0 255 0 0 255 128))
         (red #xFF0000FF))
    (dolist (case
             `(((:markers 7 :group 2 :x ,xb :y ,yb :fill "red")
                ,(vesk-2d-encoder-test--op 19 7 2 0 0 0 #x01 2 red 0 0 0 0 0 8 8 8 0 0)
                [6.0 0.0] ,(concat xb yb))
               ((:markers 8 :x [1.5 -2] :y ,yb :sizes ,sb :colors ,cb :stroke "red"
                          :clip (0 1 2 3))
                ,(vesk-2d-encoder-test--op 19 8 0 0 0 0 #x2E 2 0 red 0 0 8 8 8 16 8 24 8)
                [6.0 1.0 0.0 1.0 2.0 3.0] ,(concat cb xb yb sb))
               ((:polyline 4 :x ,xb :y [5 6] :stroke "red")
                ,(vesk-2d-encoder-test--op 20 4 0 0 0 0 2 red 0 0 0 8 8 8)
                [1.0 0.0] ,(concat xb (vesk-2d-floats-to-bytes [5 6])))
               ((:points 4 :start 1 :x ,xb :y ,yb)
                ,(vesk-2d-encoder-test--op 21 4 1 2 0 8 8 8) [] ,(concat xb yb))
               ((:points 4 :x ,xb :y ,(copy-sequence xb))
                ,(vesk-2d-encoder-test--op 21 4 0 2 0 8 0 8) [] ,xb)))
      (should (equal (vesk-2d-encode-scene (list (car case))) (cdr case))))))

(ert-deftest vesk-2d-encoder-geometry-bytes-misuse ()
  "Byte strings of the wrong kind or length signal, naming the argument."
  (let ((xb (vesk-2d-floats-to-bytes [1 2])))
    (dolist (case
             `(((:markers 1 :x "abcde" :y [1]) ":x holds 5 bytes, not a multiple of 4")
               ((:markers 1 :x ,xb :y "abcd") ":y must hold 2 numbers, not 1")
               ((:markers 1 :x ,xb :y [1 2] :sizes "abcd") ":sizes must hold 2 numbers, not 1")
               ((:markers 1 :x ,(string-to-multibyte (unibyte-string 1 2 3 200)) :y [1])
                ":x must be a unibyte string")
               ((:polyline 1 :x ,xb :y [1]) ":y must hold 2 numbers, not 1")
               ((:points 1 :x "abc" :y "abc") ":x holds 3 bytes")))
      (let ((err (should-error (vesk-2d-encode-scene (list (car case))) :type 'error)))
        (should (string-match-p (regexp-quote (cadr case)) (error-message-string err)))))
    (should-error (vesk-2d-floats-to-bytes '(1 a)) :type 'error)))

(provide 'vesk-2d-encoder-test)
;;; vesk-2d-encoder-test.el ends here
