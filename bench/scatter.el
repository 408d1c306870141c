;;; scatter.el --- A 50k-point scatter plot: vesk-2d against svg.el  -*- lexical-binding: t -*-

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
;; What a plotting package does with 50,000 points, through the public
;; vesk-2d builders (byte-compiled first, as an installed package is):
;;
;; - the points as one marker set in a group, from the first Lisp call
;;   until the surface has presented them; svg.el builds the same plot,
;;   makes the image and redisplays;
;; - one zoom step, a single group operation, against a one-row patch
;;   (one small item recoloured) in the same scene, both until presented;
;;   svg.el zooms by setting a new transform and showing the image again;
;; - the points as 50,000 separate compact circle items: building them
;;   with `vesk-2d-circle', encoding them, the share of both spent
;;   collecting garbage, and applying them until presented.
;;
;; A provider that does not know an operation yet refuses it with
;; "Unknown scene opcode: N"; the rows that need it then report
;; "<key>-skipped N" instead of a time.

;;; Code:

(require 'bench-support)
(require 'svg)
(require 'cl-lib)

(defconst vesk-bench-scatter-lisp
  (expand-file-name "../lisp" (file-name-directory (or load-file-name buffer-file-name)))
  "The vesk Lisp sources.")

(defconst vesk-bench-scatter-compiled
  (file-name-as-directory (make-temp-file "vesk-bench-scatter" t))
  "Where the Lisp sources are copied and byte-compiled.")

;; Loaded from a fresh directory, the copies would otherwise be compiled
;; to native code by a second Emacs while the rows are measured.
(setq native-comp-deferred-compilation nil ; Emacs 28
      native-comp-jit-compilation nil)     ; Emacs 29 and later
(add-to-list 'load-path vesk-bench-scatter-compiled)
(add-hook 'kill-emacs-hook
          (lambda () (delete-directory vesk-bench-scatter-compiled t)))
(dolist (vesk-bench-scatter--name '("vesk.el" "vesk-2d.el"))
  (copy-file (expand-file-name vesk-bench-scatter--name vesk-bench-scatter-lisp)
             vesk-bench-scatter-compiled)
  (byte-compile-file (expand-file-name vesk-bench-scatter--name
                                       vesk-bench-scatter-compiled)))
(require 'vesk-2d)

(defconst vesk-bench-scatter-width 1280)
(defconst vesk-bench-scatter-height 800)
(defconst vesk-bench-scatter-count 50000)

(defun vesk-bench-scatter--points (n)
  "N points spread over the plot, as two float vectors (XS YS)."
  (let ((xs (make-vector n 0.0))
        (ys (make-vector n 0.0)))
    (dotimes (i n)
      (let ((u (- (* i 0.6180339887) (ffloor (* i 0.6180339887)))))
        (aset xs i (+ 10.0 (* u (- vesk-bench-scatter-width 20))))
        (aset ys i (+ (/ vesk-bench-scatter-height 2.0)
                      (* 300.0 (sin (* u 12.0)) (cos (* i 0.0137)))))))
    (list xs ys)))

(defun vesk-bench-scatter--surface ()
  "A vesk-2d surface placed at the top left of the frame, its first frame shown.
It answers once no frame has come for 0.3 s: the frame a new window's
expose asks for must not pass for the frame of a change timed later."
  (let ((s (vesk--native-surface-create "vesk-2d")))
    (vesk-2d-scene-apply s '((:background "white")))
    (let ((before (vesk--native-surface-frame-count s)))
      (vesk-bench-show s vesk-bench-scatter-width vesk-bench-scatter-height)
      (vesk-bench-wait-frame s before))
    (let ((seen -1))
      (while (/= seen (vesk--native-surface-frame-count s))
        (setq seen (vesk--native-surface-frame-count s))
        (sit-for 0.3)))
    s))

(defun vesk-bench-scatter--refused (key)
  "Emit KEY-skipped with the opcode the provider did not know, and answer t.
Answer nil when the last refusal was something else."
  (when (and vesk-last-error
             (string-match "\\`Unknown scene opcode: \\([0-9]+\\)" vesk-last-error))
    (vesk-bench-emit (concat key "-skipped")
                     (string-to-number (match-string 1 vesk-last-error)))
    t))

(defun vesk-bench-scatter--apply (s ops key)
  "Apply OPS to S and wait until presented; answer milliseconds from the call.
When the provider refuses, emit KEY-skipped (or signal) and answer nil."
  (let ((before (vesk--native-surface-frame-count s))
        (t0 (float-time)))
    (setq vesk-last-error nil)
    (if (vesk-2d-scene-apply s ops)
        (progn (vesk-bench-wait-frame s before)
               (* 1e3 (- (float-time) t0)))
      (unless (vesk-bench-scatter--refused key)
        (error "scene-apply refused: %s" vesk-last-error))
      nil)))

(defun vesk-bench-scatter--median-ms (reps function)
  "Median milliseconds of REPS calls of FUNCTION after 3 more, or nil.
FUNCTION gets the repetition's number; nil from it ends the run with nil."
  (let ((i 0) (ms t) (times nil))
    (while (and ms (< i (+ reps 3)))
      (setq ms (funcall function i))
      (when (and ms (>= i 3))
        (push ms times))
      (setq i (1+ i)))
    (and ms (vesk-bench-median times))))

(defun vesk-bench-scatter-vesk (points reps)
  "The marker-set rows for POINTS, zoom and patch medians over REPS."
  (let* ((s (vesk-bench-scatter--surface))
         (t0 (float-time))
         (ops `((:group 1)
                (:markers 1 :group 1 :x ,(car points) :y ,(cadr points) :size 5
                          :fill "steel blue")
                (:item 2 :compact t :shape ,(vesk-2d-rect :x 4 :y 4 :w 8 :h 8
                                                          :fill "red"))))
         (encoded (vesk-2d-encode-scene ops))
         (t1 (float-time))
         (before (vesk--native-surface-frame-count s)))
    (vesk-bench-emit "scatter-markers-lisp-ms" (* 1e3 (- t1 t0)))
    (setq vesk-last-error nil)
    (cond
     ((apply #'vesk-call s "scene-apply" encoded)
      (vesk-bench-wait-frame s before)
      (vesk-bench-emit "scatter-markers-ms" (* 1e3 (- (float-time) t0)))
      (let ((zoom (vesk-bench-scatter--median-ms
                   reps (lambda (i)
                          (let ((k (+ 1.0 (* 0.1 (1+ (% i 2))))))
                            (vesk-bench-scatter--apply
                             s `((:group 1 :scale ,k
                                         :translate (,(* -320 (1- k)) ,(* -200 (1- k)))))
                             "scatter-zoom")))))
            (patch (vesk-bench-scatter--median-ms
                    reps (lambda (i)
                           (vesk-bench-scatter--apply
                            s `((:item 2 :compact t
                                       :shape ,(vesk-2d-rect
                                                :x 4 :y 4 :w 8 :h 8
                                                :fill (list (* 0.1 (% i 10)) 0 0))))
                            "scatter-patch")))))
        (when zoom (vesk-bench-emit "scatter-zoom-ms" zoom))
        (when patch (vesk-bench-emit "scatter-patch-ms" patch))))
     ((vesk-bench-scatter--refused "scatter-markers")
      (vesk-bench-scatter--refused "scatter-zoom"))
     (t (error "scene-apply refused: %s" vesk-last-error)))
    (vesk--native-surface-destroy s)))

(defun vesk-bench-scatter--circles (points)
  "POINTS as separate compact circle items in group 1, built and encoded.
Answer (BUILD-MS ENCODE-MS GC-SHARE ENCODED): wall times of making the
operations with `vesk-2d-circle' and of encoding them, and the part of
both spent collecting garbage."
  (garbage-collect)
  (let* ((gc gc-elapsed)
         (t0 (float-time))
         (xs (car points)) (ys (cadr points))
         (ops (cons '(:group 1)
                    (let (acc)
                      (dotimes (i (length xs))
                        (push (list :item (+ 10 i) :group 1 :compact t
                                    :shape (vesk-2d-circle
                                            :center (list (aref xs i) (aref ys i))
                                            :radius 2.5 :fill "steel blue"))
                              acc))
                      (nreverse acc))))
         (t1 (float-time))
         (encoded (vesk-2d-encode-scene ops))
         (t2 (float-time)))
    (list (* 1e3 (- t1 t0)) (* 1e3 (- t2 t1)) (/ (- gc-elapsed gc) (- t2 t0)) encoded)))

(defun vesk-bench-scatter-circles (points reps)
  "The separate-circle rows for POINTS: medians of REPS runs, then shown."
  (let (builds encodes shares encoded)
    (dotimes (_ reps)
      (pcase-let ((`(,build ,encode ,share ,ops) (vesk-bench-scatter--circles points)))
        (push build builds)
        (push encode encodes)
        (push share shares)
        (setq encoded ops)))
    (vesk-bench-emit "scatter-circles-build-ms" (vesk-bench-median builds))
    (vesk-bench-emit "scatter-circles-encode-ms" (vesk-bench-median encodes))
    (vesk-bench-emit "scatter-circles-gc-percent" (* 100 (vesk-bench-median shares)))
    (let* ((s (vesk-bench-scatter--surface))
           (before (vesk--native-surface-frame-count s))
           (t0 (float-time)))
      (setq vesk-last-error nil)
      (cond ((apply #'vesk-call s "scene-apply" encoded)
             (vesk-bench-wait-frame s before)
             (vesk-bench-emit "scatter-circles-apply-ms" (* 1e3 (- (float-time) t0))))
            ((vesk-bench-scatter--refused "scatter-circles-apply"))
            (t (error "scene-apply refused: %s" vesk-last-error)))
      (vesk--native-surface-destroy s))))

(defun vesk-bench-scatter-svg (points)
  "The svg.el rows for POINTS: the plot built and shown, then one zoom step."
  (let* ((t0 (float-time))
         (svg (svg-create vesk-bench-scatter-width vesk-bench-scatter-height))
         (group nil) (image nil))
    (vesk-bench-image-buffer)
    (svg-rectangle svg 0 0 vesk-bench-scatter-width vesk-bench-scatter-height :fill "white")
    ;; The circles go into their group in one step: `svg-circle' appends
    ;; to the end of its parent each time, quadratic in their number.
    (setq group (apply #'dom-node 'g '((transform . "translate(0 0) scale(1)"))
                       (cl-loop for x across (car points) for y across (cadr points)
                                collect (dom-node 'circle `((cx . ,x) (cy . ,y) (r . 2.5)
                                                            (fill . "steelblue"))))))
    (dom-append-child svg group)
    (setq image (svg-image svg))
    (vesk-bench-show-image image)
    (vesk-bench-emit "scatter-svg-ms" (* 1e3 (- (float-time) t0)))
    (let ((t1 (float-time)) (previous image))
      (dom-set-attribute group 'transform "translate(-32 -20) scale(1.1)")
      (setq image (svg-image svg))
      (vesk-bench-show-image image)
      (vesk-bench-emit "scatter-svg-zoom-ms" (* 1e3 (- (float-time) t1)))
      (image-flush previous)
      (image-flush image))))

(defun vesk-bench-scatter (&optional count reps)
  "Every scatter row for COUNT points (50000), medians over REPS (5)."
  (let ((points (vesk-bench-scatter--points (or count vesk-bench-scatter-count)))
        (reps (or reps 5)))
    (vesk-bench-scatter-vesk points reps)
    (vesk-bench-scatter-circles points (min 3 reps))
    (vesk-bench-scatter-svg points)))

(provide 'scatter)
;;; scatter.el ends here
