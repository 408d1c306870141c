;;; vesk-el-inline-gui-test.el --- Inline surfaces follow their place  -*- lexical-binding: t -*-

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
;; A surface inserted at a buffer position sits on the space it reserved,
;; through edits and scrolling, is clipped by its window's text area,
;; hides out of view and dies with its space.

;;; Code:

(require 'vesk-el-support)

(defconst vesk-el-inline--w 120 "Width the tests' inline surfaces reserve.")
(defconst vesk-el-inline--h 50 "Height the tests' inline surfaces reserve.")

(defun vesk-el-inline--line-height ()
  "Height of a plain line of the current buffer, in pixels."
  (save-excursion (goto-char (point-min)) (line-pixel-height)))

(defun vesk-el-inline--expect (surface lines-above &optional width height)
  "Assert SURFACE sits at the start of a line below LINES-ABOVE plain lines.
Its size is WIDTH x HEIGHT, by default the tests' size.  It shows red
at the centre of its part inside the window's text area."
  (vesk-el--settle)
  (let* ((area (vesk-el--text-area (selected-window)))
         (rect (list (nth 0 area)
                     (+ (nth 1 area) (* lines-above (vesk-el-inline--line-height)))
                     (or width vesk-el-inline--w) (or height vesk-el-inline--h)))
         (bottom (min (+ (nth 1 rect) (nth 3 rect)) (+ (nth 1 area) (nth 3 area)))))
    (should (equal (vesk-surface-geometry surface) rect))
    (vesk-gui--expect-screen (list (vesk-el--centre (list (nth 0 rect) (nth 1 rect) (nth 2 rect)
                                                          (- bottom (nth 1 rect)))))
                             (list vesk-el--red))))

(defun vesk-el-inline--insert (buffer line)
  "Insert a red inline surface at the start of LINE (from 0) of BUFFER."
  (let ((s (with-current-buffer buffer
             (vesk-insert-surface "pixels" vesk-el-inline--w vesk-el-inline--h
                                  :position (save-excursion (goto-char (point-min))
                                                            (forward-line line)
                                                            (point))))))
    (should (vesk-surface-live-p s))
    (vesk-el--solid s vesk-el--red)
    s))

(ert-deftest vesk-el-inline-follows-edits-and-scrolling ()
  "The surface moves with text inserted above it and with the window start."
  (vesk-el--cleanly
    (let* ((buffer (vesk-el--buffer "*vesk-el-inline*" 80))
           (_ (vesk-el--fresh-frame buffer))
           (s (vesk-el-inline--insert buffer 3))
           (space (with-current-buffer buffer
                    (save-excursion (goto-char (point-min)) (forward-line 3) (point)))))
      (should (eq (vesk-surface-kind s) 'inline))
      (should (equal (get-char-property space 'display)
                     `(space :width (,vesk-el-inline--w) :height (,vesk-el-inline--h))))
      (vesk-el-inline--expect s 3)
      (with-current-buffer buffer
        (save-excursion (goto-char (point-min)) (insert "new 1\nnew 2\n")))
      (vesk-el-inline--expect s 5)
      ;; Edits after it leave it where it is.
      (with-current-buffer buffer
        (save-excursion (goto-char (point-max)) (insert "tail\n")))
      (vesk-el-inline--expect s 5)
      (set-window-start nil (save-excursion (goto-char (point-min)) (forward-line 2) (point)))
      (vesk-el-inline--expect s 3)
      ;; Point moving far down scrolls the window; the surface hides.
      (goto-char (point-max))
      (vesk-el--settle)
      (should-not (vesk-surface-geometry s))
      (should (vesk-surface-live-p s))
      (vesk-gui--expect-screen (list (vesk-el--centre (vesk-el--text-area (selected-window))))
                               (list vesk-el--bg))
      (goto-char (point-min))
      (vesk-el-inline--expect s 5))))

(ert-deftest vesk-el-inline-clipped-resized-and-deleted ()
  "Cut by the window's bottom the surface is clipped; it takes a new size;
deleting its space destroys it."
  (vesk-el--cleanly
    (let* ((buffer (vesk-el--buffer "*vesk-el-inline-2*" 80))
           (_ (vesk-el--fresh-frame buffer))
           (area (vesk-el--text-area (selected-window)))
           (line-h (with-current-buffer buffer (vesk-el-inline--line-height)))
           ;; The last line that starts inside the text area.
           (last (1- (/ (nth 3 area) line-h)))
           (s (vesk-el-inline--insert buffer last))
           (bottom (+ (nth 1 area) (nth 3 area))))
      (vesk-el-inline--expect s last)
      (should (> (+ (nth 1 (vesk-surface-geometry s)) vesk-el-inline--h) bottom))
      ;; Below the text area is the mode line, not the surface.
      (let ((below (cons (+ (nth 0 area) 10) (+ bottom 2))))
        (should-not (equal (car (vesk-gui--screen-colours (list below))) vesk-el--red)))
      (set-window-start nil (save-excursion (goto-char (point-min)) (forward-line 1) (point)))
      (vesk-el-inline--expect s (1- last))
      (vesk-surface-resize s 60 30)
      (vesk-el-inline--expect s (1- last) 60 30)
      (with-current-buffer buffer
        (let ((space (save-excursion (goto-char (point-min)) (forward-line last) (point))))
          (should (eq (get-char-property space 'vesk-surface) s))
          (delete-region space (1+ space))))
      (vesk-el--settle)
      (should-not (vesk-surface-live-p s))
      (should (vesk-gui--wait (lambda () (= (vesk-gui--surface-windows) 0)))))))

(provide 'vesk-el-inline-gui-test)
;;; vesk-el-inline-gui-test.el ends here
