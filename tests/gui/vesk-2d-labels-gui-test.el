;;; vesk-2d-labels-gui-test.el --- vesk-2d labels in a real Emacs frame  -*- lexical-binding: t -*-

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
;; Labels added with "add-label" and committed are rasterised, packed into
;; the glyph atlas and drawn where their alignment codes put them, as read
;; back from the surface.

;;; Code:

(require 'vesk-gui-support)

(defun vesk-2d-labels-gui--setup ()
  "One window over a known background; answer its inside edges."
  (switch-to-buffer (get-buffer-create "*vesk-2d-labels-gui*"))
  (delete-other-windows)
  (vesk-gui--settle)
  (window-inside-pixel-edges))

(defun vesk-2d-labels-gui--black ()
  "A background shape command that clears to opaque black."
  (let ((v (make-vector 32 0.0)))
    (aset v 15 1.0)
    v))

(defun vesk-2d-labels-gui--box (rgba w h)
  "Bounding box (LEFT TOP RIGHT BOTTOM, exclusive) of the bright pixels of RGBA."
  (let ((left w) (top h) (right -1) (bottom -1))
    (dotimes (y h)
      (dotimes (x w)
        (when (> (aref rgba (* 4 (+ x (* y w)))) 128)
          (setq left (min left x) top (min top y)
                right (max right (1+ x)) bottom (max bottom (1+ y))))))
    (list left top right bottom)))

(defun vesk-2d-labels-gui--label-box (align x y)
  "Draw one white label with ALIGN at X Y on a 200 x 100 surface; its box."
  (let* ((edges (vesk-2d-labels-gui--setup))
         (s (vesk--native-surface-create "vesk-2d")))
    (should (user-ptrp s))
    (unwind-protect
        (progn
          (should (equal (vesk--native-surface-call
                          s 'submit (vesk-2d-labels-gui--black))
                         '(t . t)))
          (should (equal (vesk--native-surface-call
                          s 'add-label (float x) (float y) 24.0 align
                          1.0 1.0 1.0 1.0 0.0 0.0 0.0 0.0 "Label")
                         '(t . t)))
          (should (equal (vesk--native-surface-call s 'commit) '(t . t)))
          (let ((frames (vesk--native-surface-frame-count s)))
            (should (eq (vesk-gui--configure s (+ (nth 0 edges) 10) (+ (nth 1 edges) 10)
                                             200 100)
                        t))
            (vesk-gui--wait-frames s (1+ frames)))
          (let ((rgba (vesk--native-surface-grab-rgba s 200 100)))
            (should (= (length rgba) (* 200 100 4)))
            (vesk-2d-labels-gui--box rgba 200 100)))
      (vesk--native-surface-destroy s))))

(ert-deftest vesk-2d-labels-gui-top-left ()
  "A top-left aligned label starts at its anchor and runs right and down."
  (pcase-let ((`(,left ,top ,right ,bottom) (vesk-2d-labels-gui--label-box 0 20 20)))
    (should (<= 20 left 30))
    (should (<= 20 top 34))
    (should (< 50 right 160))
    (should (< 30 bottom 60))))

(ert-deftest vesk-2d-labels-gui-centred ()
  "A centred label straddles its anchor on both axes."
  (pcase-let ((`(,left ,top ,right ,bottom)
               (vesk-2d-labels-gui--label-box #x11 100 50)))
    (should (< 40 left 100 right 160))
    (should (< 25 top 50 bottom 75))
    (should (< (abs (- (+ left right) 200)) 12))))

(ert-deftest vesk-2d-labels-gui-bottom-right ()
  "A bottom-right aligned label ends at its anchor."
  (pcase-let ((`(,left ,top ,right ,bottom)
               (vesk-2d-labels-gui--label-box #x22 190 90)))
    (should (<= 175 right 190))
    (should (<= 76 bottom 90))
    (should (< 40 left 175))
    (should (< 50 top 80))))

(provide 'vesk-2d-labels-gui-test)
;;; vesk-2d-labels-gui-test.el ends here
