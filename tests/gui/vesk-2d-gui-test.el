;;; vesk-2d-gui-test.el --- vesk-2d surfaces over a real Emacs frame  -*- lexical-binding: t -*-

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
;; "vesk-2d" surfaces fed through "submit", "commit" and "scene-apply",
;; checked by reading them back and by screenshots of the X screen, and the
;; provider's error messages as Lisp receives them.

;;; Code:

(require 'vesk-gui-support)
(require 'vesk-2d)

(defun vesk-2d-gui--setup ()
  "One window showing a buffer with a known background; answer its inside edges."
  (vesk-gui--known-window "*vesk-2d-gui*"))

(defmacro vesk-2d-gui--with-surface (var &rest body)
  "Bind VAR to a vesk-2d surface, run BODY, destroy it."
  (declare (indent 1))
  `(let ((,var (vesk--native-surface-create "vesk-2d")))
     (should (user-ptrp ,var))
     (unwind-protect (progn ,@body)
       (vesk--native-surface-destroy ,var))))

(defun vesk-2d-gui--cmd (kind geometry fill)
  "A shape command of KIND (a symbol) with GEOMETRY floats and FILL colour."
  (let ((v (make-vector vesk-2d--cmd-floats 0.0)))
    (aset v (vesk-2d--slot 'kind) (float (alist-get kind vesk-2d--kinds)))
    (cl-loop for g in geometry for i from (vesk-2d--slot 'points)
             do (aset v i (float g)))
    (cl-loop for c in fill for i from (vesk-2d--slot 'fill) do (aset v i (float c)))
    v))

(defun vesk-2d-gui--u32 (n)
  "N as four little-endian bytes."
  (let ((n (logand n #xFFFFFFFF)))
    (unibyte-string (logand n 255) (logand (ash n -8) 255)
                    (logand (ash n -16) 255) (logand (ash n -24) 255))))

(defun vesk-2d-gui--ok (surface method &rest args)
  "Call METHOD on SURFACE with ARGS and expect success."
  (should (equal (apply #'vesk--native-surface-call surface method args) '(t . t))))

(defun vesk-2d-gui--show (surface x y w h)
  "Configure SURFACE at X Y W H, wait for a frame and settle."
  (let ((frames (vesk--native-surface-frame-count surface)))
    (should (eq (vesk-gui--configure surface x y w h) t))
    (vesk-gui--wait-frames surface (1+ frames))
    (vesk-gui--settle)))

(defun vesk-2d-gui--pixel (rgba w x y)
  "The RGBA of pixel X Y of a W-wide read-back."
  (append (substring rgba (* 4 (+ x (* y w))) (* 4 (+ x (* y w) 1))) nil))

(ert-deftest vesk-2d-gui-submit-and-commit ()
  "Committed shapes show by grab and on screen; a background command sets the clear."
  (let* ((edges (vesk-2d-gui--setup))
         (x (+ (nth 0 edges) 20)) (y (+ (nth 1 edges) 30)))
    (vesk-2d-gui--with-surface s
      (vesk-2d-gui--ok s 'submit
                       (vconcat (vesk-2d-gui--cmd 'background nil '(0 1 0 1))
                                (vesk-2d-gui--cmd 'rect '(10 10 80 40) '(1 0 0 1))))
      (vesk-2d-gui--ok s 'commit)
      (vesk-2d-gui--show s x y 200 100)
      (let ((rgba (vesk--native-surface-grab-rgba s 200 100)))
        (should (= (length rgba) (* 200 100 4)))
        (should (equal (vesk-2d-gui--pixel rgba 200 50 30) '(255 0 0 255)))
        (should (equal (vesk-2d-gui--pixel rgba 200 150 80) '(0 255 0 255))))
      (vesk-gui--expect-screen
       (list (cons (+ x 50) (+ y 30)) (cons (+ x 150) (+ y 80)) (cons (- x 5) (+ y 50)))
       (list '(255 0 0) '(0 255 0) '(#x33 #x66 #x99))))))

(ert-deftest vesk-2d-gui-scene-apply ()
  "A scene of a group holding a shape draws where the group puts it."
  (let* ((edges (vesk-2d-gui--setup))
         (x (+ (nth 0 edges) 20)) (y (+ (nth 1 edges) 30)))
    (vesk-2d-gui--with-surface s
      (let ((ops (concat (string 2) (vesk-2d-gui--u32 0)
                         (string 3) (vesk-2d-gui--u32 7) (vesk-2d-gui--u32 0)
                         (vesk-2d-gui--u32 0) (vesk-2d-gui--u32 1) (vesk-2d-gui--u32 4)
                         (string 5) (vesk-2d-gui--u32 1) (vesk-2d-gui--u32 7)
                         (vesk-2d-gui--u32 0) (vesk-2d-gui--u32 0) (vesk-2d-gui--u32 12)))
            (floats (vconcat [0.0 0.0 1.0 1.0] [100.0 20.0 1.0 1.0 0.0 0.0 0.0 0.0]
                             (vesk-2d-gui--cmd 'rect '(0 0 60 40) '(1 1 0 1)))))
        (vesk-2d-gui--ok s 'scene-apply (string-to-unibyte ops) floats ""))
      (vesk-2d-gui--show s x y 200 100)
      (let ((rgba (vesk--native-surface-grab-rgba s 200 100)))
        (should (equal (vesk-2d-gui--pixel rgba 200 130 40) '(255 255 0 255)))
        (should (equal (vesk-2d-gui--pixel rgba 200 50 40) '(0 0 255 255))))
      (vesk-gui--expect-screen
       (list (cons (+ x 130) (+ y 40)) (cons (+ x 50) (+ y 40)))
       (list '(255 255 0) '(0 0 255))))))

;; Partial redraws: a window frame of shapes only that follows one of the
;; same draws redraws just the box its row patches touched, over the back
;; buffer the surface keeps.

(defun vesk-2d-gui--rects (items &optional whole)
  "Scene ops and floats, (OPS . FLOATS), storing rectangle ITEMS.
Each item is (ID X Y W H RGBA8).  WHOLE: the ops clear the scene and set
its background first."
  (let ((ops (if whole (concat (string 1 2) (vesk-2d-gui--u32 0)) ""))
        (floats (if whole (list 0.2 0.4 0.6 1.0)))
        (f (if whole 4 0)))
    (dolist (item items)
      (pcase-let ((`(,id ,x ,y ,w ,h ,rgba) item))
        (setq ops (concat ops (string 9) (vesk-2d-gui--u32 id) (vesk-2d-gui--u32 0)
                          (vesk-2d-gui--u32 0) (vesk-2d-gui--u32 id) (vesk-2d-gui--u32 1)
                          (vesk-2d-gui--u32 rgba) (vesk-2d-gui--u32 0) (vesk-2d-gui--u32 f))
              floats (append floats (mapcar #'float (list x y w h)))
              f (+ f 4))))
    (cons (string-to-unibyte ops) (vconcat floats))))

(defun vesk-2d-gui--apply (surface ops-and-floats)
  "Apply OPS-AND-FLOATS to SURFACE and wait for its next frame."
  (let ((frames (vesk--native-surface-frame-count surface)))
    (vesk-2d-gui--ok surface 'scene-apply (car ops-and-floats) (cdr ops-and-floats) "")
    (vesk-gui--wait-frames surface (1+ frames))))

(defun vesk-2d-gui--crop (shot x y w h)
  "W x H pixels at screen X Y of the PNG SHOT, as a new PNG file name."
  (let ((file (make-temp-file "vesk-crop" nil ".png")))
    (should (zerop (call-process "convert" nil nil nil shot "-crop"
                                 (format "%dx%d+%d+%d" w h x y) "+repage" file)))
    file))

(defun vesk-2d-gui--differing-pixels (x1 y1 x2 y2 w h)
  "How many of the W x H screen pixels at X1 Y1 differ from those at X2 Y2."
  (let* ((shot (vesk-gui--screenshot))
         (a (vesk-2d-gui--crop shot x1 y1 w h))
         (b (vesk-2d-gui--crop shot x2 y2 w h)))
    (unwind-protect
        (with-temp-buffer
          (call-process "compare" nil t nil "-metric" "AE" a b "null:")
          (string-to-number (buffer-string)))
      (mapc #'delete-file (list shot a b)))))

(ert-deftest vesk-2d-gui-patch-frames-show-what-whole-frames-show ()
  "Row patches redrawn over the kept back buffer equal frames drawn whole.
Surface A takes each step as patches of a few rectangles; surface B, below
it, rebuilds the same scene from scratch every step."
  (let* ((edges (vesk-2d-gui--setup))
         (x (+ (nth 0 edges) 20)) (y (+ (nth 1 edges) 20))
         (items (list (list 1 10 10 60 40 #xFF2020E0) (list 2 50 30 60 40 #xFF20C020)
                      (list 3 120 10 30 80 #xFFE02020) (list 4 20 60 100 25 #x8000E0E0)
                      (list 5 160 50 30 30 #xFFE000E0) (list 6 0 0 200 8 #xFFFFFF00)))
         ;; Moved over others, recoloured, shrunk, made translucent.
         (steps (list (list (list 2 70 40 60 40 #xFF20C020))
                      (list (list 4 20 60 100 25 #xC8FF8000))
                      (list (list 5 130 60 50 30 #xFF80FF80) (list 1 10 10 30 20 #xFF2020E0))
                      (list (list 6 0 90 200 8 #xFFFFFF00) (list 3 100 0 30 100 #x60FFFFFF))
                      (list (list 2 0 0 10 10 #xFF000000)))))
    (vesk-2d-gui--with-surface a
      (vesk-2d-gui--with-surface b
        (dolist (s (list a b))
          (vesk-2d-gui--ok s 'scene-apply (car (vesk-2d-gui--rects items t))
                           (cdr (vesk-2d-gui--rects items t)) ""))
        (vesk-2d-gui--show a x y 200 100)
        (vesk-2d-gui--show b x (+ y 120) 200 100)
        ;; A resize draws whole frames until the window has its new size;
        ;; patches that change nothing take A past them.
        (dotimes (_ 2)
          (vesk-2d-gui--apply a (vesk-2d-gui--rects (list (car items)))))
        (dolist (step steps)
          (dolist (changed step)
            (setf (alist-get (car changed) items) (cdr changed)))
          (vesk-2d-gui--apply a (vesk-2d-gui--rects step))
          (vesk-2d-gui--apply b (vesk-2d-gui--rects items t))
          (let* ((origin (vesk-gui--frame-origin))
                 (sx (+ (car origin) x)) (sy (+ (cdr origin) y))
                 differing)
            (vesk-gui--wait (lambda ()
                              (zerop (setq differing (vesk-2d-gui--differing-pixels
                                                      sx sy sx (+ sy 120) 200 100)))))
            (should (equal differing 0))))))))

(ert-deftest vesk-2d-gui-messages-reach-lisp ()
  "The provider's error messages come back to Lisp word for word."
  (vesk-2d-gui--setup)
  (vesk-2d-gui--with-surface s
    (should (equal (vesk--native-surface-call s 'no-such-method)
                   '(nil . "Unknown vesk-2d method: no-such-method")))
    (should (equal (vesk--native-surface-call s 'scene-apply)
                   '(nil . "scene-apply requires (ops-bytes float-vec strings-bytes)")))
    (should (equal (vesk--native-surface-call s 'scene-apply (string 22) [] "")
                   '(nil . "Unknown scene opcode: 22")))
    (should (equal (vesk--native-surface-call s 'submit "x")
                   '(nil . "vesk-2d shapes argument must be a float vector (32 floats/cmd)")))))

(provide 'vesk-2d-gui-test)
;;; vesk-2d-gui-test.el ends here
