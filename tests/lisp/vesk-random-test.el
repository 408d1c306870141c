;;; vesk-random-test.el --- Random values into every native function  -*- lexical-binding: t -*-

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
;; Every `vesk--native-' function, at every arity it takes, and
;; `vesk--native-surface-call' with the providers' method names, fed
;; values drawn at random from a pool of awkward ones.  Emacs must
;; survive every call; an answer or a signal the module interface raises
;; for a value of the wrong kind are both fine.  The seed is printed, and
;; VESK_RANDOM_SEED replays a run.

;;; Code:

(require 'ert)
(require 'cl-lib)
(require 'vesk-core)

(defconst vesk-random-test--seed
  (let ((env (getenv "VESK_RANDOM_SEED")))
    (if (and env (string-match-p "\\`[0-9]+\\'" env)) env "20261213"))
  "The seed this run draws from.")

(defconst vesk-random-test--interface-errors
  '(wrong-type-argument overflow-error args-out-of-range circular-list)
  "Signals the module interface raises for values of the wrong kind.")

(defconst vesk-random-test--methods
  '("present" "present-file" "submit-frame" "scene-apply" "scene-stats"
    "measure-text" "submit" "set-shapes" "clear-labels" "add-label"
    "clear-images" "add-image" "commit" "echo" "type" "count" "make" "fail"
    "" "no-such-method")
  "Method names of the built-in and test providers, and two of no provider.")

(defun vesk-random-test--circular ()
  "A list whose last cell points back at its first."
  (let ((l (list 1 2 3)))
    (setcdr (last l) l)
    l))

(defun vesk-random-test--pool (extra)
  "The values calls are drawn from, EXTRA among them."
  (append
   (list nil t 0 1 -1 2 4 7 16 255 256 8192 8193 -8192
         most-positive-fixnum most-negative-fixnum (ash 1 62) (- (ash 1 62))
         (ash 1 64) (- (ash 1 80))
         0.0 -0.0 0.5 1.5 -2.5 1e300 -1e300 1.0e+INF -1.0e+INF 0.0e+NaN
         "" "a" "pixels" "vesk-2d" "no-such-provider" "0x10" "héllo ☃ 漢字"
         (string-to-unibyte "\377\200\0abc") (make-string 70000 ?x)
         (make-string 5000 ?☃) (make-string (* 16 16 4) 200)
         'pixels 'present :key 'nil-not (make-symbol "")
         [] [1 2 3] [0.5 "x" nil] (make-vector 40 1.5) (make-vector 5 (ash 1 70))
         '(1 . 2) '(1 2 3) '((0 0 10 10) (5 5 1 1)) (make-list 20 '(1 2 3 4))
         (vesk-random-test--circular) (make-bool-vector 3 t) (make-hash-table)
         #'car (lambda () 1) (current-buffer) (point-marker) (selected-window)
         (selected-frame) (record 'thing 1) (make-char-table 'test)
         (vesk--native-abi-handle))
   extra))

(defun vesk-random-test--draw (pool)
  "One value of POOL, at random."
  (nth (random (length pool)) pool))

(defun vesk-random-test--functions ()
  "Every native function with its arity (MIN . MAX)."
  (let (out)
    (mapatoms (lambda (s)
                (when (and (fboundp s)
                           (string-prefix-p "vesk--native-" (symbol-name s)))
                  (push (cons s (func-arity s)) out))))
    (sort out (lambda (a b) (string< (car a) (car b))))))

(defun vesk-random-test--call (fn args unexpected)
  "Apply FN to ARGS; record in UNEXPECTED (a cons cell) a signal of another kind."
  (condition-case err
      (apply fn args)
    (error
     (unless (memq (car err) vesk-random-test--interface-errors)
       (push (list fn args err) (car unexpected))))))

(defun vesk-random-test--run (rounds extra)
  "ROUNDS random calls of every function at every arity, EXTRA in the pool.
Answers the calls whose signal was not the interface's own."
  (message "vesk-random-test: seed %s (VESK_RANDOM_SEED replays it)"
           vesk-random-test--seed)
  (random vesk-random-test--seed)
  (let ((pool (vesk-random-test--pool extra))
        (channel (make-pipe-process :name "vesk-random" :noquery t))
        (unexpected (list nil)))
    (unwind-protect
        (progn
          (push channel pool)
          (dolist (entry (vesk-random-test--functions))
            (let ((fn (car entry)) (lo (cadr entry)) (hi (cddr entry)))
              (cl-loop for n from lo to hi do
                       (dotimes (_ rounds)
                         (vesk-random-test--call
                          fn (cl-loop repeat n collect (vesk-random-test--draw pool))
                          unexpected)))))
          ;; Provider calls: a method name first, then anything.
          (dotimes (_ (* 20 rounds))
            (let ((surface (vesk-random-test--draw pool))
                  (method (vesk-random-test--draw vesk-random-test--methods)))
              (vesk-random-test--call
               #'vesk--native-surface-call
               (cl-list* surface method
                         (cl-loop repeat (random 17)
                                  collect (vesk-random-test--draw pool)))
               unexpected))))
      (vesk--native-set-event-channel nil)
      (delete-process channel))
    (car unexpected)))

(ert-deftest vesk-random-test-every-function ()
  "No value, at any arity, crashes Emacs or raises anything but a type error."
  (should (equal (vesk-random-test--run 200 nil) nil)))

(provide 'vesk-random-test)
;;; vesk-random-test.el ends here
