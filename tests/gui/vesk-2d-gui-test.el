;;; vesk-2d-gui-test.el --- vesk-2d surfaces over a real Emacs frame  -*- lexical-binding: t -*-

;;; Commentary:
;; "vesk-2d" surfaces fed through "submit", "commit" and "scene-apply",
;; checked by reading them back and by screenshots of the X screen, and the
;; provider's error messages as Lisp receives them.

;;; Code:

(require 'vesk-gui-support)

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
  "A 32-float shape command of KIND with GEOMETRY floats and FILL colour."
  (let ((v (make-vector 32 0.0)))
    (aset v 0 (float kind))
    (cl-loop for g in geometry for i from 1 do (aset v i (float g)))
    (cl-loop for c in fill for i from 12 do (aset v i (float c)))
    v))

(defun vesk-2d-gui--u32 (n)
  "N as four little-endian bytes."
  (let ((n (logand n #xFFFFFFFF)))
    (string (logand n 255) (logand (ash n -8) 255)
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
                       (vconcat (vesk-2d-gui--cmd 0 nil '(0 1 0 1))
                                (vesk-2d-gui--cmd 1 '(10 10 80 40) '(1 0 0 1))))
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
                             (vesk-2d-gui--cmd 1 '(0 0 60 40) '(1 1 0 1)))))
        (vesk-2d-gui--ok s 'scene-apply (string-to-unibyte ops) floats ""))
      (vesk-2d-gui--show s x y 200 100)
      (let ((rgba (vesk--native-surface-grab-rgba s 200 100)))
        (should (equal (vesk-2d-gui--pixel rgba 200 130 40) '(255 255 0 255)))
        (should (equal (vesk-2d-gui--pixel rgba 200 50 40) '(0 0 255 255))))
      (vesk-gui--expect-screen
       (list (cons (+ x 130) (+ y 40)) (cons (+ x 50) (+ y 40)))
       (list '(255 255 0) '(0 0 255))))))

(ert-deftest vesk-2d-gui-messages-reach-lisp ()
  "The provider's error messages come back to Lisp word for word."
  (vesk-2d-gui--setup)
  (vesk-2d-gui--with-surface s
    (should (equal (vesk--native-surface-call s 'no-such-method)
                   '(nil . "Unknown vesk-2d method: no-such-method")))
    (should (equal (vesk--native-surface-call s 'scene-apply)
                   '(nil . "scene-apply requires (ops-bytes float-vec strings-bytes)")))
    (should (equal (vesk--native-surface-call s 'scene-apply (string 12) [] "")
                   '(nil . "Unknown scene opcode: 12")))
    (should (equal (vesk--native-surface-call s 'submit "x")
                   '(nil . "vesk-2d shapes argument must be a float vector (32 floats/cmd)")))))

(provide 'vesk-2d-gui-test)
;;; vesk-2d-gui-test.el ends here
