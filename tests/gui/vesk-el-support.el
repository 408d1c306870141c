;;; vesk-el-support.el --- Helpers for the vesk.el GUI tests  -*- lexical-binding: t -*-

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
;; Buffers with a known background, surfaces of one solid colour, and
;; checks that a surface sits where its window or buffer position says,
;; both by its reported geometry and on the X screen.

;;; Code:

(require 'vesk-gui-support)
(require 'vesk)

(defconst vesk-el--bg '(#x33 #x66 #x99) "Background of the tests' buffers.")
(defconst vesk-el--red '(255 0 0))
(defconst vesk-el--green '(0 255 0))

(defun vesk-el--buffer (name &optional lines)
  "A fresh buffer NAME with the tests' background and LINES numbered lines."
  (when (get-buffer name) (kill-buffer name))
  (with-current-buffer (get-buffer-create name)
    (face-remap-add-relative 'default :background "#336699")
    (dotimes (i (or lines 0)) (insert (format "line %d\n" i)))
    (goto-char (point-min))
    (current-buffer)))

(defun vesk-el--fresh-frame (buffer)
  "Show BUFFER in the only window of the selected frame."
  (delete-other-windows)
  (switch-to-buffer buffer)
  (vesk-gui--settle))

(defun vesk-el--solid (surface colour)
  "Present a frame of one (R G B) COLOUR on SURFACE."
  (let ((bytes (apply #'unibyte-string (append colour '(255)))))
    (should (eq (vesk-call surface 'present (concat bytes bytes bytes bytes) 2 2 1) t))))

(defun vesk-el--settle ()
  "Let redisplay place the surfaces and X show them."
  (vesk-gui--settle)
  (vesk-gui--settle))

(defun vesk-el--text-area (window)
  "WINDOW's text area as (X Y WIDTH HEIGHT)."
  (pcase-let ((`(,l ,top ,r ,b) (window-inside-pixel-edges window)))
    (list l top (- r l) (- b top))))

(defun vesk-el--centre (rect)
  "The frame pixel (X . Y) at the centre of RECT, (X Y WIDTH HEIGHT)."
  (cons (+ (nth 0 rect) (/ (nth 2 rect) 2)) (+ (nth 1 rect) (/ (nth 3 rect) 2))))

(defun vesk-el--expect-over (surface window colour)
  "Assert that SURFACE fills WINDOW's text area and shows COLOUR there."
  (vesk-el--settle)
  (should (eq (vesk-surface-window surface) window))
  (should (equal (vesk-surface-geometry surface) (vesk-el--text-area window)))
  (vesk-gui--expect-screen (list (vesk-el--centre (vesk-el--text-area window)))
                           (list colour)))

(defun vesk-el--expect-emacs (window)
  "Assert that the centre of WINDOW's text area shows Emacs's background."
  (vesk-gui--expect-screen (list (vesk-el--centre (vesk-el--text-area window)))
                           (list vesk-el--bg)))

(defun vesk-el--hide-and-show (hide state show)
  "Hide a frame with a surface by calling HIDE, then show it with SHOW.
Both are called with the frame; STATE is what `frame-visible-p' says of
it once hidden.  Assert that the surface hides with the frame and shows
again with it, though nothing redisplays meanwhile (waiting only reads
input), so that no redisplay hook can place it."
  (let* ((buffer (vesk-el--buffer "*vesk-el-shown*" 5))
         (frame (make-frame '((width . 40) (height . 10))))
         (s (with-selected-frame frame
              (switch-to-buffer buffer)
              (vesk-buffer-surface "pixels" :buffer buffer))))
    (vesk-el--solid s vesk-el--green)
    (vesk-el--settle)
    (should (vesk-surface-geometry s))
    (funcall hide frame)
    (should (vesk-gui--wait (lambda () (eq (frame-visible-p frame) state))))
    (vesk-el--settle)
    ;; Redisplay skips a frame hidden right after its last redisplay, so
    ;; the surface may not know yet; its window hides with the frame's.
    (vesk--update frame)
    (should-not (vesk-surface-geometry s))
    (funcall show frame)
    (should (vesk-gui--wait (lambda () (vesk-surface-geometry s))))
    (vesk-gui--expect-screen
     (list (vesk-el--centre (vesk-el--text-area (frame-selected-window frame))))
     (list vesk-el--green) frame)))

(defmacro vesk-el--cleanly (&rest body)
  "Run BODY, then destroy every surface, delete every other frame and
kill the tests' buffers, so that a failing test leaves nothing behind."
  (declare (indent 0))
  `(unwind-protect (progn ,@body)
     (mapc #'vesk-surface-destroy (vesk-surfaces))
     (dolist (f (frame-list))
       (unless (eq f (selected-frame)) (delete-frame f t)))
     (dolist (b (buffer-list))
       (when (string-prefix-p "*vesk-el" (buffer-name b)) (kill-buffer b)))
     (delete-other-windows)))

(provide 'vesk-el-support)
;;; vesk-el-support.el ends here
