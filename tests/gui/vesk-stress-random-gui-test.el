;;; vesk-stress-random-gui-test.el --- Random values against live surfaces  -*- lexical-binding: t -*-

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
;; The random calls of vesk-random-test.el in a GUI Emacs, where surfaces
;; exist: live ones of every provider kind ("pixels", "vesk-2d", the test
;; module's echo provider, a container with no operations) and destroyed
;; ones join the pool, so every provider method and every surface
;; function meets them with random arguments.

;;; Code:

(require 'vesk-gui-support)
(require 'vesk-random-test)
(require 'vesk-test-provider)

(defun vesk-stress-random-gui--surfaces ()
  "Live surfaces of each kind, placed and shown, and two destroyed ones."
  (let* ((live (delq nil (list (vesk--native-surface-create "pixels")
                               (vesk--native-surface-create "vesk-2d")
                               (vesk--native-surface-create "echo")
                               (vesk--native-surface-create "bare"))))
         (dead (list (vesk--native-surface-create "pixels")
                     (vesk--native-surface-create "vesk-2d"))))
    (should (= (length live) 4))
    (cl-loop for s in live for i from 0
             do (should (eq (vesk-gui--configure s (* 60 i) 20 50 40) t)))
    (mapc #'vesk--native-surface-destroy dead)
    (append live dead)))

(ert-deftest vesk-stress-random-gui-live-surfaces ()
  "Random calls against live and dead surfaces leave Emacs running."
  (vesk-test-provider-register-echo (vesk--native-abi-handle) "echo")
  (vesk-test-provider-register (vesk--native-abi-handle) "bare")
  (let ((surfaces (vesk-stress-random-gui--surfaces)))
    (unwind-protect
        (should (equal (vesk-random-test--run 500 surfaces) nil))
      (mapc #'vesk--native-surface-destroy surfaces)
      (garbage-collect))
    ;; Surfaces the random calls made are gone with the collection.
    (should (vesk-gui--wait (lambda () (garbage-collect) (zerop (vesk-gui--surface-windows)))
                            20))))

(provide 'vesk-stress-random-gui-test)
;;; vesk-stress-random-gui-test.el ends here
