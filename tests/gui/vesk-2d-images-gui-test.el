;;; vesk-2d-images-gui-test.el --- vesk-2d images over a real Emacs frame  -*- lexical-binding: t -*-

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
;; Images of "vesk-2d" surfaces: "add-image" with a file and with raw RGBA
;; bytes, and an image item of a scene inside a scaled group, checked by
;; reading the surface back and by screenshots of the X screen.  The image
;; files are binary PPMs written by the test itself.

;;; Code:

(require 'cl-lib)
(require 'vesk-gui-support)

(defun vesk-2d-images-gui--setup ()
  "One window showing a buffer with a known background; answer its inside edges."
  (vesk-gui--known-window "*vesk-2d-images-gui*"))

(defmacro vesk-2d-images-gui--with-surface (var &rest body)
  "Bind VAR to a vesk-2d surface, run BODY, destroy it."
  (declare (indent 1))
  `(let ((,var (vesk--native-surface-create "vesk-2d")))
     (should (user-ptrp ,var))
     (unwind-protect (progn ,@body)
       (vesk--native-surface-destroy ,var))))

(defun vesk-2d-images-gui--ok (surface method &rest args)
  "Call METHOD on SURFACE with ARGS and expect success."
  (should (equal (apply #'vesk--native-surface-call surface method args) '(t . t))))

(defun vesk-2d-images-gui--u32 (n)
  "N as four little-endian bytes."
  (let ((n (logand n #xFFFFFFFF)))
    (unibyte-string (logand n 255) (logand (ash n -8) 255)
                    (logand (ash n -16) 255) (logand (ash n -24) 255))))

(defun vesk-2d-images-gui--ppm (name r g b)
  "Write a 4x4 binary PPM of colour R G B named NAME in a fresh directory."
  (vesk-gui--write-ppm (make-temp-file "vesk-images-" t) name r g b))

(defun vesk-2d-images-gui--raw (w h r g b)
  "W x H opaque RGBA pixels of colour R G B as a unibyte string."
  (apply #'concat (make-list (* w h) (unibyte-string r g b 255))))

(defun vesk-2d-images-gui--show (surface x y w h)
  "Configure SURFACE at X Y W H, wait for a frame and settle."
  (let ((frames (vesk--native-surface-frame-count surface)))
    (should (eq (vesk-gui--configure surface x y w h) t))
    (vesk-gui--wait-frames surface (1+ frames))
    (vesk-gui--settle)))

(defun vesk-2d-images-gui--pixel (rgba w x y)
  "The RGBA of pixel X Y of a W-wide read-back."
  (append (substring rgba (* 4 (+ x (* y w))) (* 4 (+ x (* y w) 1))) nil))

(ert-deftest vesk-2d-images-gui-add-image-file-and-raw ()
  "A file image and a raw image added to the lists show where they were put."
  (let* ((edges (vesk-2d-images-gui--setup))
         (x (+ (nth 0 edges) 20)) (y (+ (nth 1 edges) 30))
         (file (vesk-2d-images-gui--ppm "red.ppm" 255 0 0)))
    (unwind-protect
        (vesk-2d-images-gui--with-surface s
          (vesk-2d-images-gui--ok s 'add-image 10.0 10.0 40.0 40.0 0.0 1.0 0 0 0 0 file)
          (vesk-2d-images-gui--ok s 'add-image 60.0 10.0 40.0 40.0 0.0 1.0 0 0 0 0
                                  (vesk-2d-images-gui--raw 2 2 0 255 0) 2 2)
          (vesk-2d-images-gui--ok s 'commit)
          (vesk-2d-images-gui--show s x y 200 100)
          (let ((rgba (vesk--native-surface-grab-rgba s 200 100)))
            (should (equal (vesk-2d-images-gui--pixel rgba 200 30 30) '(255 0 0 255)))
            (should (equal (vesk-2d-images-gui--pixel rgba 200 80 30) '(0 255 0 255)))
            (should-not (member (vesk-2d-images-gui--pixel rgba 200 150 80)
                                '((255 0 0 255) (0 255 0 255)))))
          (vesk-gui--expect-screen
           (list (cons (+ x 30) (+ y 30)) (cons (+ x 80) (+ y 30)) (cons (- x 5) (+ y 50)))
           (list '(255 0 0) '(0 255 0) '(#x33 #x66 #x99))))
      (delete-directory (file-name-directory file) t))))

(ert-deftest vesk-2d-images-gui-scene-image-item ()
  "An image item of a scene lands where its scaled group puts it."
  (let* ((edges (vesk-2d-images-gui--setup))
         (x (+ (nth 0 edges) 20)) (y (+ (nth 1 edges) 30))
         (file (vesk-2d-images-gui--ppm "yellow.ppm" 255 255 0)))
    (unwind-protect
        (vesk-2d-images-gui--with-surface s
          ;; Background blue; group 7 at (100, 20) scale 2; image item 1 in
          ;; it at (0, 0) 20 x 20, reading floats from 12 and the path.
          (let ((ops (concat (unibyte-string 2) (vesk-2d-images-gui--u32 0)
                             (unibyte-string 3) (vesk-2d-images-gui--u32 7)
                             (vesk-2d-images-gui--u32 0) (vesk-2d-images-gui--u32 0)
                             (vesk-2d-images-gui--u32 1) (vesk-2d-images-gui--u32 4)
                             (unibyte-string 7) (vesk-2d-images-gui--u32 1)
                             (vesk-2d-images-gui--u32 7) (vesk-2d-images-gui--u32 0)
                             (vesk-2d-images-gui--u32 0) (vesk-2d-images-gui--u32 12)
                             (vesk-2d-images-gui--u32 0)
                             (vesk-2d-images-gui--u32 (length file))))
                (floats (vconcat [0.0 0.0 1.0 1.0] [100.0 20.0 2.0 1.0 0.0 0.0 0.0 0.0]
                                 [0.0 0.0 20.0 20.0 0.0 1.0 0.0 0.0 0.0 0.0])))
            (vesk-2d-images-gui--ok s 'scene-apply ops floats (encode-coding-string file 'utf-8)))
          (vesk-2d-images-gui--show s x y 200 100)
          (let ((rgba (vesk--native-surface-grab-rgba s 200 100)))
            (should (equal (vesk-2d-images-gui--pixel rgba 200 120 40) '(255 255 0 255)))
            (should (equal (vesk-2d-images-gui--pixel rgba 200 137 57) '(255 255 0 255)))
            (should (equal (vesk-2d-images-gui--pixel rgba 200 143 63) '(0 0 255 255)))
            (should (equal (vesk-2d-images-gui--pixel rgba 200 50 40) '(0 0 255 255))))
          (vesk-gui--expect-screen
           (list (cons (+ x 120) (+ y 40)) (cons (+ x 50) (+ y 40)))
           (list '(255 255 0) '(0 0 255))))
      (delete-directory (file-name-directory file) t))))

(provide 'vesk-2d-images-gui-test)
;;; vesk-2d-images-gui-test.el ends here
