;;; vesk-el-snapshot-gui-test.el --- Surfaces as Emacs images  -*- lexical-binding: t -*-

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
;; `vesk-snapshot-image': a surface with known pixels becomes a PNG image
;; Emacs sizes and shows, whose file decodes to those pixels.

;;; Code:

(require 'vesk-el-support)

(defun vesk-el-snapshot--rgba (png)
  "The pixels of the PNG file bytes PNG as RGBA bytes, through ImageMagick."
  (with-temp-buffer
    (set-buffer-multibyte nil)
    (insert png)
    (let ((coding-system-for-read 'binary)
          (coding-system-for-write 'binary))
      (should (zerop (call-process-region (point-min) (point-max) "convert"
                                          t t nil "png:-" "-depth" "8" "rgba:-"))))
    (buffer-string)))

(defun vesk-el-snapshot--pixel (rgba width x y)
  "Pixel X, Y of the RGBA bytes of an image WIDTH wide, as (R G B A)."
  (let ((i (* 4 (+ x (* y width)))))
    (append (substring rgba i (+ i 4)) nil)))

(ert-deftest vesk-el-snapshot-image-holds-the-pixels ()
  "The image is PNG, sized as asked, with the surface's pixels, and shows."
  (vesk-el--cleanly
    (vesk-el--fresh-frame (vesk-el--buffer "*vesk-el-snapshot*" 3))
    (let ((s (vesk-frame-surface "pixels" 10 10 40 20)))
      (should (equal (vesk-call s 'present (vesk-gui--halves 40 20 vesk-el--red vesk-el--green)
                                40 20 1)
                     t))
      (vesk-el--settle)
      (pcase-dolist (`(,props ,w ,h) '((nil 40 20) ((:size (40 20) :ascent center) 40 20)
                                       ((:size (10 6)) 10 6)))
        (let* ((image (apply #'vesk-snapshot-image s props))
               (rgba (vesk-el-snapshot--rgba (image-property image :data))))
          (should (eq (image-property image :type) 'png))
          (should (equal (image-size image t) (cons w h)))
          (when (plist-get props :ascent)
            (should (eq (image-property image :ascent) 'center)))
          (should-not (image-property image :size))
          (should (= (length rgba) (* w h 4)))
          (should (equal (vesk-el-snapshot--pixel rgba w 0 0) '(255 0 0 255)))
          (should (equal (vesk-el-snapshot--pixel rgba w (1- w) (1- h)) '(0 255 0 255)))))
      ;; Shown in a buffer and in the mode line without complaint.
      (let ((image (vesk-snapshot-image s)))
        (with-current-buffer "*vesk-el-snapshot*"
          (insert-image image)
          (setq mode-line-format (list (propertize " " 'display image))))
        (vesk-el--settle))
      (vesk-surface-destroy s)
      (should-not (vesk-snapshot-image s)))))

(provide 'vesk-el-snapshot-gui-test)
;;; vesk-el-snapshot-gui-test.el ends here
