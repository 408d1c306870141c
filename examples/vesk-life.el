;;; vesk-life.el --- Game of Life drawn by a provider module  -*- lexical-binding: t -*-

;; Copyright (C) 2026 The vesk authors

;; Author: The vesk authors
;; Version: 0.1.0
;; Package-Requires: ((emacs "28.1"))
;; Keywords: games, multimedia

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

;; The Lisp side of examples/vesk_life_provider.c, a native module of
;; its own that registers the provider "life" with vesk.  M-x vesk-life
;; opens a buffer whose window shows the grid; clicks toggle cells (the
;; module reports each toggle as a custom event), SPC steps one
;; generation, g runs and stops the clock, c clears and q quits.

;;; Code:

(require 'vesk)

(defconst vesk-life--directory
  (file-name-directory (or load-file-name buffer-file-name default-directory))
  "Directory holding vesk-life.el.")

(defvar vesk-life--timer nil
  "The timer stepping the grid while it runs, or nil.")

(defvar-local vesk-life--surface nil
  "The life surface of this buffer.")

(defun vesk-life--module-file ()
  "The provider module file, or nil.
It is looked for next to this file, in the build tree (build/examples)
and on `load-path'."
  (let ((name (concat "vesk-life-provider" module-file-suffix)))
    (or (cl-loop for dir in (list vesk-life--directory
                                  (expand-file-name "../build/examples"
                                                    vesk-life--directory))
                 for file = (expand-file-name name dir)
                 thereis (and (file-exists-p file) file))
        (locate-library name t))))

(declare-function vesk-life-module-register "vesk-life-provider" (handle))

(defun vesk-life-register ()
  "Load the provider module and register \"life\"; answer t when it is."
  (unless (featurep 'vesk-life-module)
    (let ((file (vesk-life--module-file)))
      (unless file
        (user-error "The module vesk-life-provider%s is not built; run scripts/build"
                    module-file-suffix))
      (module-load file)))
  (and (or (memq 'life (vesk-providers))
           (vesk-life-module-register (vesk-abi-handle)))
       t))

(defun vesk-life--event (surface event)
  "Report a cell toggle of SURFACE that the module sent as custom EVENT."
  (when (eq (plist-get event :type) 'life-toggle)
    (message "Cell %d,%d is %s; %d alive"
             (plist-get event :x) (plist-get event :y)
             (if (plist-get event :alive) "alive" "dead")
             (vesk-call surface "population"))))

(defun vesk-life-step ()
  "Advance the grid of this buffer one generation."
  (interactive)
  (when (vesk-surface-live-p vesk-life--surface)
    (vesk-call vesk-life--surface "step" 1)))

(defun vesk-life-toggle-clock ()
  "Run or stop the clock of this buffer's grid."
  (interactive)
  (if vesk-life--timer
      (progn (cancel-timer vesk-life--timer)
             (setq vesk-life--timer nil))
    (let ((buffer (current-buffer)))
      (setq vesk-life--timer
            (run-at-time 0 0.1 (lambda ()
                                 (if (buffer-live-p buffer)
                                     (with-current-buffer buffer (vesk-life-step))
                                   (vesk-life-toggle-clock))))))))

(defun vesk-life-clear ()
  "Kill every cell of this buffer's grid."
  (interactive)
  (vesk-call vesk-life--surface "clear"))

(defvar vesk-life-mode-map
  (let ((map (make-sparse-keymap)))
    (define-key map " " #'vesk-life-step)
    (define-key map "g" #'vesk-life-toggle-clock)
    (define-key map "c" #'vesk-life-clear)
    (define-key map "q" #'kill-current-buffer)
    map)
  "Keys of `vesk-life-mode'.")

(define-derived-mode vesk-life-mode special-mode "Life"
  "A Game of Life grid drawn by the \"life\" provider module."
  (add-hook 'kill-buffer-hook
            (lambda () (when vesk-life--timer (vesk-life-toggle-clock)))
            nil t))

(defun vesk-life (&optional options)
  "Show a Game of Life grid in a buffer of its own; answer the surface.
OPTIONS is the grid size as \"COLSxROWS\" (default \"64x48\")."
  (interactive)
  (unless (vesk-available-p)
    (user-error "vesk: %s" (vesk-unavailable-reason)))
  (vesk-life-register)
  (let ((buffer (get-buffer-create "*vesk-life*")))
    (pop-to-buffer-same-window buffer)
    (vesk-life-mode)
    (unless (vesk-surface-live-p vesk-life--surface)
      (setq vesk-life--surface
            (vesk-buffer-surface 'life :buffer buffer :options options
                                 :handler #'vesk-life--event))
      ;; A glider to start with.
      (pcase-dolist (`(,x ,y) '((1 0) (2 1) (0 2) (1 2) (2 2)))
        (vesk-call vesk-life--surface "set" x y t)))
    vesk-life--surface))

(provide 'vesk-life)
;;; vesk-life.el ends here
