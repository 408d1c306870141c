;;; vesk-text-test.el --- Measuring text from Lisp without a frame  -*- lexical-binding: t -*-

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
;; Text measurement needs no frame or window: the measurer the module
;; installs at load answers in a batch Emacs too.  Checks the argument
;; rules of `vesk--native-measure-text' and the shape of its answer.

;;; Code:

(require 'ert)
(require 'cl-lib)
(require 'vesk-core)

(defun vesk-text-test--width (&rest args)
  "The measured width of ARGS passed to `vesk--native-measure-text'."
  (aref (apply #'vesk--native-measure-text args) 0))

(ert-deftest vesk-text-test-row ()
  "The measure row is bound with arity 2..4."
  (should (equal (func-arity 'vesk--native-measure-text) '(2 . 4))))

(ert-deftest vesk-text-test-answer-shape ()
  "Four floats: width, height, ascent and descent of one line."
  (let ((m (vesk--native-measure-text "Hello World" 20)))
    (should (vectorp m))
    (should (= (length m) 4))
    (should (cl-every #'floatp m))
    (should (> (aref m 0) 50.0))
    (should (> (aref m 1) 15.0))
    (should (< (abs (- (+ (aref m 2) (aref m 3)) (aref m 1))) 0.001))))

(ert-deftest vesk-text-test-empty-text ()
  "Empty text has width 0 and metrics that follow the size."
  (should (equal (vesk--native-measure-text "" 10) [0.0 12.5 9.5 3.0]))
  (should (= (aref (vesk--native-measure-text "" 4) 1) 5.0)))

(ert-deftest vesk-text-test-default-size ()
  "A size of 0, nil, a negative number or a non-number measures at 13."
  (let ((at-13 (vesk--native-measure-text "abc" 13)))
    (dolist (size '(0 nil -5 -0.5 0.0 "12"))
      (should (equal (vesk--native-measure-text "abc" size) at-13)))
    (should-not (equal (vesk--native-measure-text "abc" 14) at-13))
    (should (equal (vesk--native-measure-text "abc" 13.0) at-13))))

(ert-deftest vesk-text-test-font-stack-and-flags ()
  "An empty or nil FONT-STACK is none; a missing family falls back; FLAGS weigh."
  (let ((plain (vesk-text-test--width "Hello World" 20))
        (mono (vesk-text-test--width "Hello World" 20 "DejaVu Sans Mono")))
    (should-not (= plain mono))
    (should (= (vesk-text-test--width "Hello World" 20 "") plain))
    (should (= (vesk-text-test--width "Hello World" 20 nil) plain))
    (should (= (vesk-text-test--width "Hello World" 20 nil nil) plain))
    (should (= (vesk-text-test--width "Hello World" 20 "No Such Family") plain))
    (should (= (vesk-text-test--width "Hello World" 20 "No Such Family, mono") mono))
    (should (> (vesk-text-test--width "Hello World" 20 nil 1) (+ plain 5)))))

(ert-deftest vesk-text-test-non-ascii ()
  "Multibyte text measures; ideographs take the second family's scale."
  (let ((one (vesk-text-test--width "日本語" 20 "DejaVu Sans, Noto Sans CJK JP"))
        (two (vesk-text-test--width "日本語" 20 "DejaVu Sans, Noto Sans CJK JP@2")))
    (should (> one 30))
    (should (< (abs (- two (* 2 one))) 0.5))))

(ert-deftest vesk-text-test-long-arguments ()
  "Text and font stacks of any length are read whole, ASCII or not."
  (let ((mono "DejaVu Sans Mono"))
    (pcase-dolist (`(,char ,count) '((?a 255) (?a 511) (?a 512) (?a 2000)
                                     (?é 255) (?é 256) (?é 1000)))
      (let ((one (vesk-text-test--width (string char) 20 mono)))
        (should (< (abs (- (vesk-text-test--width (make-string count char) 20 mono)
                           (* count one)))
                   (* count 0.001)))))
    ;; A missing family longer than any buffer passes on to the next.
    (dolist (count '(500 511 512 3000))
      (should (equal (vesk--native-measure-text
                      "Hello" 20 (concat (make-string count ?x) ", " mono))
                     (vesk--native-measure-text "Hello" 20 mono))))))

(ert-deftest vesk-text-test-refusals ()
  "TEXT nil answers nil; other non-strings and a non-integer FLAGS signal."
  (should-not (vesk--native-measure-text nil 12))
  (should-error (vesk--native-measure-text 'abc 12) :type 'wrong-type-argument)
  (should-error (vesk--native-measure-text 42 12) :type 'wrong-type-argument)
  (should-error (vesk--native-measure-text "abc" 12 nil "bold")
                :type 'wrong-type-argument)
  (should-error (vesk--native-measure-text "abc") :type 'wrong-number-of-arguments))

(provide 'vesk-text-test)
;;; vesk-text-test.el ends here
