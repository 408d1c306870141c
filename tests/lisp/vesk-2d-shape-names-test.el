;;; vesk-2d-shape-names-test.el --- Shape codes match the C++ names  -*- lexical-binding: t -*-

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
;; The shape kinds and slot offsets are named once in
;; src/gpu/vesk_shape_command.h; vesk-2d.el keeps its own copy because Lisp
;; cannot read C++.  These tests read the header and compare, so that a kind
;; added on one side only fails here.

;;; Code:

(require 'ert)
(require 'vesk-2d)

(defconst vesk-2d-shape-names-test--header
  (expand-file-name "../../src/gpu/vesk_shape_command.h"
                    (file-name-directory (or load-file-name buffer-file-name)))
  "The C++ header that names the kinds and slots.")

(defun vesk-2d-shape-names-test--enum (prefix)
  "The header's enumerators named PREFIX... as a sorted alist.
Each name loses PREFIX and becomes a lower-case symbol with dashes."
  (with-temp-buffer
    (insert-file-contents vesk-2d-shape-names-test--header)
    (let (out)
      (while (re-search-forward
              (concat "^ *" prefix "\\([A-Z_]+\\) = \\([0-9]+\\),") nil t)
        (push (cons (intern (downcase (replace-regexp-in-string
                                       "_" "-" (match-string 1))))
                    (string-to-number (match-string 2)))
              out))
      (sort out (lambda (a b) (string< (car a) (car b)))))))

(defun vesk-2d-shape-names-test--sorted (alist)
  "ALIST sorted by key name."
  (sort (copy-sequence alist) (lambda (a b) (string< (car a) (car b)))))

(ert-deftest vesk-2d-shape-names-kinds ()
  (let ((kinds (vesk-2d-shape-names-test--enum "D2_SHAPE_")))
    (should (equal (alist-get 'command-floats kinds) vesk-2d--cmd-floats))
    (should (equal (vesk-2d-shape-names-test--sorted
                    (assq-delete-all 'command-floats kinds))
                   (vesk-2d-shape-names-test--sorted vesk-2d--kinds)))))

(ert-deftest vesk-2d-shape-names-slots ()
  (let ((slots (vesk-2d-shape-names-test--enum "D2_SLOT_")))
    ;; The group slot lives in GPU rows only, past the command.
    (should (>= (alist-get 'group slots) vesk-2d--cmd-floats))
    (should (equal (vesk-2d-shape-names-test--sorted (assq-delete-all 'group slots))
                   (vesk-2d-shape-names-test--sorted vesk-2d--slot-offsets)))))

(ert-deftest vesk-2d-shape-names-gradients ()
  (should (equal (vesk-2d-shape-names-test--sorted
                  (vesk-2d-shape-names-test--enum "D2_GRADIENT_"))
                 (vesk-2d-shape-names-test--sorted vesk-2d--gradient-modes))))

(provide 'vesk-2d-shape-names-test)
;;; vesk-2d-shape-names-test.el ends here
