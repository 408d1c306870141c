;;; vesk-gui-smoke-test.el --- The module in a real GUI frame  -*- lexical-binding: t -*-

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
;; Proves the pieces surface tests stand on: the module loads in a GUI
;; Emacs on X, the frame names its X window, a screenshot of the screen
;; shows the frame where X says it is, and xdotool input reaches Emacs.

;;; Code:

(require 'ert)
(require 'vesk-core)

(defun vesk-gui-smoke--window-origin (window-id)
  "Absolute screen origin (X . Y) of the X window WINDOW-ID."
  (with-temp-buffer
    (should (zerop (call-process "xwininfo" nil t nil "-id" window-id)))
    (goto-char (point-min))
    (re-search-forward "Absolute upper-left X: +\\([0-9]+\\)")
    (let ((x (string-to-number (match-string 1))))
      (re-search-forward "Absolute upper-left Y: +\\([0-9]+\\)")
      (cons x (string-to-number (match-string 1))))))

(defun vesk-gui-smoke--screen-pixel (x y)
  "The colour at screen pixel X, Y as (R G B), 8 bits each."
  (let ((shot (make-temp-file "vesk-shot" nil ".png")))
    (unwind-protect
        (progn
          (should (zerop (call-process "import" nil nil nil
                                       "-window" "root" shot)))
          (with-temp-buffer
            (call-process "convert" nil t nil shot
                          "-crop" (format "1x1+%d+%d" x y) "-depth" "8" "txt:-")
            (goto-char (point-min))
            (re-search-forward "(\\([0-9]+\\),\\([0-9]+\\),\\([0-9]+\\)")
            (mapcar (lambda (i) (string-to-number (match-string i))) '(1 2 3))))
      (delete-file shot))))

(ert-deftest vesk-gui-smoke-module-in-x-frame ()
  "The module loads in a GUI frame that names its X window."
  (should (eq window-system 'x))
  (should (featurep 'vesk-core))
  (should (eql (vesk--native-version) 3))
  (should (string-match-p "\\`[0-9]+\\'" (frame-parameter nil 'window-id))))

(ert-deftest vesk-gui-smoke-screenshot-shows-frame ()
  "A screenshot shows a colour painted into the frame at the place X gives."
  (let ((buffer (get-buffer-create "*vesk-smoke*")))
    (switch-to-buffer buffer)
    (delete-other-windows)
    (face-remap-add-relative 'default :background "#336699")
    (redisplay t)
    (sit-for 0.2)
    (let* ((origin (vesk-gui-smoke--window-origin
                    (frame-parameter nil 'window-id)))
           (edges (window-inside-pixel-edges))
           (x (+ (car origin) (nth 0 edges) 40))
           (y (+ (cdr origin) (nth 1 edges) 60)))
      (should (equal (vesk-gui-smoke--screen-pixel x y) '(#x33 #x66 #x99))))
    (kill-buffer buffer)))

(ert-deftest vesk-gui-smoke-xdotool-input ()
  "Typing with xdotool reaches Emacs as events."
  (should (zerop (call-process "xdotool" nil nil nil "type" "b")))
  (should (eql (read-event nil nil 120) ?b)))

(provide 'vesk-gui-smoke-test)
;;; vesk-gui-smoke-test.el ends here
