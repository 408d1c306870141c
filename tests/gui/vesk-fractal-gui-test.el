;;; vesk-fractal-gui-test.el --- The example provider that draws with the GPU  -*- lexical-binding: t -*-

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
;; examples/vesk_fractal_provider.c draws the Mandelbrot set with OpenGL
;; in its render and presents it itself, or computes it on the CPU and
;; stages it.  The CPU path's own pixels (its grab) are the reference
;; both paths are held to, on screen and through `vesk-grab'.

;;; Code:

(require 'vesk-el-support)

;; The module is built beside vesk-core, in the build tree's examples/.
(add-to-list 'load-path (expand-file-name
                         "examples" (file-name-directory (getenv "VESK_MODULE_FILE"))))
(load (expand-file-name "../../examples/vesk-fractal.el"
                        (file-name-directory (or load-file-name buffer-file-name)))
      nil t)

(defconst vesk-fractal-test--inside '(24 8 48) "Colour of the set itself.")

(defmacro vesk-fractal-test--cleanly (&rest body)
  "Run BODY with the module registered, then leave nothing behind."
  (declare (indent 0))
  `(vesk-el--cleanly
     (unwind-protect
         (progn (should (vesk-fractal-register)) ,@body)
       (when (get-buffer "*vesk-fractal*") (kill-buffer "*vesk-fractal*")))))

(defun vesk-fractal-test--pixel (rgba width x y)
  "The (R G B) at X, Y of the WIDTH pixels wide RGBA bytes."
  (let ((i (* 4 (+ x (* y width)))))
    (list (aref rgba i) (aref rgba (+ i 1)) (aref rgba (+ i 2)))))

(defun vesk-fractal-test--near (a b)
  "Whether the colours A and B are within 6 of each other in each channel:
the two paths round the same sums in different units."
  (cl-every (lambda (x y) (<= (abs (- x y)) 6)) a b))

(defun vesk-fractal-test--expect-screen (surface reference)
  "Assert that SURFACE shows on screen what the CPU surface REFERENCE
computes for SURFACE's size: its centre and near its corners."
  (vesk-el--settle)
  (pcase-let* ((`(,x ,y ,w ,h) (vesk-surface-geometry surface))
               (rgba (vesk-grab reference w h))
               (at (list (cons (/ w 2) (/ h 2)) '(4 . 4) (cons (- w 5) 4)
                         (cons 4 (- h 5)) (cons (- w 5) (- h 5))))
               (expected (mapcar (lambda (p) (vesk-fractal-test--pixel rgba w (car p) (cdr p)))
                                 at))
               (seen nil)
               (match (lambda () (cl-every #'vesk-fractal-test--near seen expected))))
    (vesk-gui--wait (lambda ()
                      (setq seen (vesk-gui--screen-colours
                                  (mapcar (lambda (p) (cons (+ x (car p)) (+ y (cdr p)))) at)))
                      (funcall match)))
    (should (equal (list seen expected (funcall match)) (list seen expected t)))))

(defun vesk-fractal-test--mismatch (a b)
  "The share of pixels of the RGBA bytes A and B that are not near."
  (let ((n (/ (length a) 4)) (off 0))
    (dotimes (i n)
      (unless (vesk-fractal-test--near (vesk-fractal-test--pixel a n i 0)
                                       (vesk-fractal-test--pixel b n i 0))
        (setq off (1+ off))))
    (/ off (float n))))

(ert-deftest vesk-fractal-gpu-and-cpu-draw-the-same-set ()
  "Both paths draw the set on screen and in grabs alike, and follow a view."
  (vesk-fractal-test--cleanly
    (should (memq 'fractal (vesk-providers)))
    (let* ((gpu (vesk-fractal))
           (buffer (vesk-el--buffer "*vesk-el-fractal-cpu*"))
           (cpu (vesk-frame-surface 'fractal 0 0 4 4 :options "cpu")))
      (should (equal (vesk-call gpu "renderer") "gpu"))
      (should (equal (vesk-call cpu "renderer") "cpu"))
      (should (equal (vesk-call gpu "view") [-0.5 0.0 1.25 200.0]))
      (vesk-fractal-test--expect-screen gpu cpu)
      ;; The middle of the picture is inside the set; the grabs agree.
      (let ((drawn (vesk-grab gpu 160 120)))
        (should (vesk-fractal-test--near (vesk-fractal-test--pixel drawn 160 80 60)
                                         vesk-fractal-test--inside))
        (should (< (vesk-fractal-test--mismatch drawn (vesk-grab cpu 160 120)) 0.02)))
      ;; A narrower window: the GPU surface draws at its new size, and the
      ;; CPU path draws the same on screen beside it.
      (set-window-buffer (split-window-right) buffer)
      (let ((shown (vesk-buffer-surface 'fractal :buffer buffer :options "cpu")))
        (vesk-fractal-test--expect-screen gpu cpu)
        (vesk-fractal-test--expect-screen shown cpu)
        ;; A new view shows on both.
        (dolist (s (list gpu cpu shown))
          (should (eq (vesk-call s "view" 0.25 0.5 0.125 400) t)))
        (vesk-fractal-test--expect-screen gpu cpu)
        (vesk-fractal-test--expect-screen shown cpu))
      (should (= (vesk-call gpu "iterations" 50) 50))
      (should (equal (vesk-call gpu "view") [0.25 0.5 0.125 50.0]))
      (pcase-dolist (`(,args ,message)
                     '((("view" 0 0 0) "view: CX CY RADIUS [ITERATIONS] with RADIUS > 0 and ITERATIONS 1..10000")
                       (("iterations" 0) "iterations: N must be an integer 1..10000")
                       (("zoom-at" 1 2) "zoom-at: X Y FACTOR with FACTOR > 0")
                       (("spin") "fractal does not know spin")))
        (should-not (apply #'vesk-call gpu args))
        (should (equal vesk-last-error message))))))

(ert-deftest vesk-fractal-click-zooms-in-there ()
  "A click reports the point under it as a custom event and zooms in there."
  (vesk-fractal-test--cleanly
    (let* ((gpu (vesk-fractal))
           (cpu (vesk-frame-surface 'fractal 0 0 4 4 :options "cpu"))
           (seen nil))
      (vesk-set-handler gpu (lambda (_s e) (push e seen)))
      (vesk-fractal-test--expect-screen gpu cpu)
      (pcase-let* ((`(,x ,y ,w ,h) (vesk-surface-geometry gpu))
                   (origin (vesk-gui--frame-origin))
                   (px (/ w 4)) (py (/ h 3))
                   (unit (/ 2.5 h)))
        (should (zerop (call-process "xdotool" nil nil nil "mousemove"
                                     (number-to-string (+ (car origin) x px))
                                     (number-to-string (+ (cdr origin) y py))
                                     "click" "1")))
        (should (vesk-gui--wait (lambda () (assq 'fractal-click
                                                 (mapcar (lambda (e) (cons (plist-get e :type) e))
                                                         seen)))))
        (let ((click (cl-find 'fractal-click seen :key (lambda (e) (plist-get e :type)))))
          (should (< (abs (- (plist-get click :x) (+ -0.5 (* (- px (* 0.5 w)) unit))))
                     (* 1.5 unit)))
          (should (< (abs (- (plist-get click :y) (* (- (* 0.5 h) py) unit)))
                     (* 1.5 unit)))
          (should (= (plist-get click :radius) 0.625))
          (should (eq (vesk-call cpu "view" (plist-get click :x) (plist-get click :y) 0.625) t))))
      (vesk-fractal-test--expect-screen gpu cpu))))

(ert-deftest vesk-fractal-surfaces-come-and-go-cleanly ()
  "Surfaces of both paths made, drawn, swapped and destroyed many times
leave no surface, window or error behind."
  (vesk-fractal-test--cleanly
    (setq vesk-last-error nil)
    (dotimes (i 12)
      (let* ((options (and (cl-oddp i) "cpu"))
             (s (vesk-frame-surface 'fractal 20 20 120 90 :options options)))
        (should s)
        (should (equal (vesk-call s "renderer") (if options "cpu" "gpu")))
        (vesk-gui--wait-frames (vesk-surface-handle s) 1)
        (when (zerop (% i 4))
          (should (vesk-set-provider s 'pixels))
          (should (vesk-set-provider s 'fractal options))
          (should (equal (vesk-call s "renderer") (if options "cpu" "gpu"))))
        (vesk-surface-destroy s)))
    (should-not (vesk-surfaces))
    (should (vesk-gui--wait (lambda () (zerop (vesk-gui--surface-windows)))))
    (should-not vesk-last-error)))

(provide 'vesk-fractal-gui-test)
;;; vesk-fractal-gui-test.el ends here
