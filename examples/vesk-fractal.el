;;; vesk-fractal.el --- The Mandelbrot set drawn by a GPU provider module  -*- lexical-binding: t -*-

;; Copyright (C) 2026 The vesk authors

;; Author: The vesk authors
;; Version: 0.1.0
;; Package-Requires: ((emacs "28.1"))
;; Keywords: multimedia

;; This file is not part of GNU Emacs.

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

;; The Lisp side of examples/vesk_fractal_provider.c, a native module of
;; its own that registers the provider "fractal" with vesk and draws
;; with OpenGL (or, without it, on the CPU).  M-x vesk-fractal opens a
;; buffer whose window shows the Mandelbrot set; a click zooms in on the
;; point under the pointer (the module reports it as a custom event),
;; + and - zoom, i and I change the iterations, r resets and q quits.

;;; Code:

(require 'vesk)

(defconst vesk-fractal--directory
  (file-name-directory (or load-file-name buffer-file-name default-directory))
  "Directory holding vesk-fractal.el.")

(defvar-local vesk-fractal--surface nil
  "The fractal surface of this buffer.")

(declare-function vesk-fractal-module-register "vesk-fractal-provider" (handle))

(defun vesk-fractal-register ()
  "Load the provider module and register \"fractal\"; answer t when it is.
The module is looked for next to this file, in the build tree
\(build/examples) and on `load-path'."
  (unless (featurep 'vesk-fractal-module)
    (let* ((name (concat "vesk-fractal-provider" module-file-suffix))
           (file (cl-find-if
                  (lambda (f) (and f (file-exists-p f)))
                  (list (expand-file-name name vesk-fractal--directory)
                        (expand-file-name (concat "../build/examples/" name)
                                          vesk-fractal--directory)
                        (locate-library name t)))))
      (unless file
        (user-error "The module %s is not built; run scripts/build" name))
      (module-load file)))
  (and (or (memq 'fractal (vesk-providers))
           (vesk-fractal-module-register (vesk-abi-handle)))
       t))

(defun vesk-fractal--event (_surface event)
  "Report the point a click zoomed in on, sent as custom EVENT."
  (when (eq (plist-get event :type) 'fractal-click)
    (message "Zoomed in on %g%+gi; radius %g"
             (plist-get event :x) (plist-get event :y) (plist-get event :radius))))

(defun vesk-fractal--zoom (factor)
  "Zoom this buffer's view FACTOR times about its centre."
  (pcase-let ((`(,cx ,cy ,radius ,_) (append (vesk-call vesk-fractal--surface "view") nil)))
    (vesk-call vesk-fractal--surface "view" cx cy (/ radius factor))))

(defun vesk-fractal-zoom-in ()
  "Zoom in twice about the centre."
  (interactive)
  (vesk-fractal--zoom 2.0))

(defun vesk-fractal-zoom-out ()
  "Zoom out twice about the centre."
  (interactive)
  (vesk-fractal--zoom 0.5))

(defun vesk-fractal-more-iterations ()
  "Double the iterations, which shows more detail near the set."
  (interactive)
  (let ((n (vesk-call vesk-fractal--surface "iterations")))
    (vesk-call vesk-fractal--surface "iterations" (min 10000 (* 2 n)))))

(defun vesk-fractal-fewer-iterations ()
  "Halve the iterations."
  (interactive)
  (let ((n (vesk-call vesk-fractal--surface "iterations")))
    (vesk-call vesk-fractal--surface "iterations" (max 1 (/ n 2)))))

(defun vesk-fractal-reset ()
  "Show the whole set again."
  (interactive)
  (vesk-call vesk-fractal--surface "view" -0.5 0.0 1.25 200))

(defvar vesk-fractal-mode-map
  (let ((map (make-sparse-keymap)))
    (define-key map "+" #'vesk-fractal-zoom-in)
    (define-key map "-" #'vesk-fractal-zoom-out)
    (define-key map "i" #'vesk-fractal-more-iterations)
    (define-key map "I" #'vesk-fractal-fewer-iterations)
    (define-key map "r" #'vesk-fractal-reset)
    (define-key map "q" #'kill-current-buffer)
    map)
  "Keys of `vesk-fractal-mode'.")

(define-derived-mode vesk-fractal-mode special-mode "Fractal"
  "The Mandelbrot set drawn by the \"fractal\" provider module.")

(defun vesk-fractal (&optional options)
  "Show the Mandelbrot set in a buffer of its own; answer the surface.
OPTIONS \"cpu\" computes it on the CPU instead of with OpenGL."
  (interactive)
  (unless (vesk-available-p)
    (user-error "vesk: %s" (vesk-unavailable-reason)))
  (vesk-fractal-register)
  (let ((buffer (get-buffer-create "*vesk-fractal*")))
    (pop-to-buffer-same-window buffer)
    (vesk-fractal-mode)
    (unless (vesk-surface-live-p vesk-fractal--surface)
      (setq vesk-fractal--surface
            (vesk-buffer-surface 'fractal :buffer buffer :options options
                                 :handler #'vesk-fractal--event)))
    vesk-fractal--surface))

(provide 'vesk-fractal)
;;; vesk-fractal.el ends here
