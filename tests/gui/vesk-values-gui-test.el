;;; vesk-values-gui-test.el --- Call values end to end through a provider  -*- lexical-binding: t -*-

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
;; A provider registered by a second native module answers calls about
;; the values it receives, so every conversion between Lisp values and
;; call values is checked in both directions on a live surface.

;;; Code:

(require 'vesk-gui-support)
(require 'vesk-test-provider)

(defvar vesk-values-gui--surface nil)

(defun vesk-values-gui--surface ()
  "A live surface of the echo provider, made once."
  (unless vesk-values-gui--surface
    (should (vesk-test-provider-register-echo (vesk--native-abi-handle) "echo"))
    (setq vesk-values-gui--surface (vesk--native-surface-create "echo"))
    (should (user-ptrp vesk-values-gui--surface)))
  vesk-values-gui--surface)

(defun vesk-values-gui--call (method &rest args)
  "Call METHOD of the echo surface with ARGS."
  (apply #'vesk--native-surface-call (vesk-values-gui--surface) method args))

(ert-deftest vesk-values-gui-argument-types ()
  "Each kind of Lisp value arrives as its call-value type."
  (dolist (case `((nil 0) (t 1) (7 2) (-2.5 3) ("text" 4) ("grün" 4)
                  (foo 5) (:key 5) ([1 2] 6) ([] 6)
                  (,(make-string 4096 ?a) 4) (,(make-string 4097 ?a) 7)
                  (,(unibyte-string 65 0 66) 7) (,(unibyte-string 65 200) 7)
                  ((1 2) 0) (,(vesk--native-abi-handle) 0)))
    (should (equal (vesk-values-gui--call 'type (car case)) (cons t (cadr case))))))

(ert-deftest vesk-values-gui-echo-round-trip ()
  "Values come back as they went, high bytes and all."
  (let ((high (apply #'unibyte-string (number-sequence 0 255))))
    (dolist (value (list 42 -1.25 "text" "grün ✓" 'a-symbol high ""
                         (make-string 4097 ?z)))
      (should (equal (vesk-values-gui--call 'echo value) (cons t value))))
    (should-not (multibyte-string-p (cdr (vesk-values-gui--call 'echo high))))
    (should (equal (vesk-values-gui--call 'echo t) '(t . t)))
    (should (equal (vesk-values-gui--call 'echo nil) '(t)))
    ;; Vector elements become floats; anything not a number becomes 0.0.
    (should (equal (vesk-values-gui--call 'echo (vector 1 2.5 "s" nil))
                   '(t . [1.0 2.5 0.0 0.0])))
    (should (equal (vesk-values-gui--call 'echo []) '(t . [])))
    ;; The method name nil is the symbol nil's name.
    (should (equal (vesk--native-surface-call (vesk-values-gui--surface) nil)
                   '(nil . "echo does not know nil")))))

(ert-deftest vesk-values-gui-results ()
  "Results of every type, empty payloads and unknown types convert cleanly."
  (should (equal (vesk-values-gui--call 'make 6 3) '(t . [0.5 1.5 2.5])))
  (should (equal (vesk-values-gui--call 'make 6 0) '(t . [])))
  (should (equal (vesk-values-gui--call 'make 6 -1) '(t . [])))
  (should (equal (vesk-values-gui--call 'make 7 3) (cons t (unibyte-string 0 1 2))))
  (should (equal (vesk-values-gui--call 'make 7 0) '(t . "")))
  (should (equal (vesk-values-gui--call 'make 7 -1) '(t . "")))
  (should (equal (vesk-values-gui--call 'make 4 0) '(t . "made")))
  (should (equal (vesk-values-gui--call 'make 4 -1) '(t)))
  (should (equal (vesk-values-gui--call 'make 5 0) '(t . made)))
  (should (equal (vesk-values-gui--call 'make 5 -1) '(t)))
  (should (equal (vesk-values-gui--call 'make 8 0) '(t)))
  (should (equal (vesk-values-gui--call 'make 99 0) '(t))))

(ert-deftest vesk-values-gui-arity-and-failures ()
  "All 16 extra arguments arrive; failures carry the provider's message."
  (should (equal (apply #'vesk-values-gui--call 'count (make-list 16 1)) '(t . 16)))
  (should (equal (vesk-values-gui--call 'count) '(t . 0)))
  (should (equal (vesk-values-gui--call "count" 1) '(t . 1)))
  (should (equal (vesk-values-gui--call 'fail "exactly this") '(nil . "exactly this")))
  (should (equal (vesk-values-gui--call 'fail) '(nil . "Provider call failed")))
  ;; A bignum cannot be handed over: the interface signals and the
  ;; provider is not called.
  (should-error (vesk-values-gui--call 'count (expt 2 70)) :type 'overflow-error))

(provide 'vesk-values-gui-test)
;;; vesk-values-gui-test.el ends here
