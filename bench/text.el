;;; text.el --- Measure text with vesk and with Emacs, side by side  -*- lexical-binding: t -*-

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
;; Measures the same strings with `vesk--native-measure-text' and with
;; `window-text-pixel-size' on a buffer holding the string, alternating
;; the two five times, and prints the median microseconds per string.

;;; Code:

(require 'bench-support)

(defun vesk-bench-text (count)
  "Measure COUNT strings both ways, five times each, and print the medians."
  (let ((strings (mapcar (lambda (i) (format "measured string number %d" i))
                         (number-sequence 1 count)))
        (buffer (get-buffer-create " *vesk-bench-text*"))
        (vesk nil) (emacs nil))
    (switch-to-buffer buffer)
    (redisplay t)
    (dotimes (_ 5)
      (let ((t0 (float-time)))
        (dolist (s strings)
          (vesk--native-measure-text s 13 "monospace"))
        (push (/ (* 1e6 (- (float-time) t0)) count) vesk))
      (let ((t0 (float-time)))
        (dolist (s strings)
          (erase-buffer)
          (insert s)
          (window-text-pixel-size nil (point-min) (point-max)))
        (push (/ (* 1e6 (- (float-time) t0)) count) emacs)))
    (vesk-bench-emit "measure-vesk-us" (vesk-bench-median vesk))
    (vesk-bench-emit "measure-emacs-us" (vesk-bench-median emacs))))

(provide 'text)
;;; text.el ends here
