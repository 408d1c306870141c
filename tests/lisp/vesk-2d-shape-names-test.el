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
;; The shape kinds, slot offsets and marks are named once in
;; src/gpu/vesk_shape_command.h, the flags of marker sets and polylines
;; in src/providers/vesk_d2.h; vesk-2d.el keeps its own copy
;; because Lisp cannot read C++.  These tests read the headers and compare,
;; so that a name added on one side only fails here.

;;; Code:

(require 'ert)
(require 'cl-lib)
(require 'vesk-2d)

(defconst vesk-2d-shape-names-test--header
  (expand-file-name "../../src/gpu/vesk_shape_command.h"
                    (file-name-directory (or load-file-name buffer-file-name)))
  "The C++ header that names the kinds and slots.")

(defconst vesk-2d-shape-names-test--scene-header
  (expand-file-name "../../src/providers/vesk_d2.h"
                    (file-name-directory (or load-file-name buffer-file-name)))
  "The C++ header that names the flags of marker sets and polylines.")

(defun vesk-2d-shape-names-test--enum (prefix &optional header)
  "The enumerators of HEADER named PREFIX... as a sorted alist.
Each name loses PREFIX and becomes a lower-case symbol with dashes; a
value written as a shift (1u << N) is that bit.  HEADER defaults to the
shape command header."
  (with-temp-buffer
    (insert-file-contents (or header vesk-2d-shape-names-test--header))
    (let (out)
      (while (re-search-forward
              (concat "^ *" prefix
                      "\\([A-Z_]+\\) = \\(1u << \\)?\\([0-9]+\\),") nil t)
        (let ((n (string-to-number (match-string 3))))
          (push (cons (intern (downcase (replace-regexp-in-string
                                         "_" "-" (match-string 1))))
                      (if (match-beginning 2) (ash 1 n) n))
                out)))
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

(ert-deftest vesk-2d-shape-names-marks ()
  (let ((header vesk-2d-shape-names-test--scene-header))
    (should (equal (vesk-2d-shape-names-test--enum "D2_MARKER_")
                   (vesk-2d-shape-names-test--sorted
                    (cl-loop for mark in vesk-2d--marker-shapes for i from 0
                             collect (cons mark i)))))
    (dolist (case '(("D2_MARKERS_" vesk-2d--marker-flags)
                    ("D2_POLYLINE_" vesk-2d--polyline-flags)))
      (should (equal (vesk-2d-shape-names-test--enum (car case) header)
                     (vesk-2d-shape-names-test--sorted (symbol-value (cadr case))))))))

(provide 'vesk-2d-shape-names-test)
;;; vesk-2d-shape-names-test.el ends here
