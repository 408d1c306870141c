;;; vesk-registry-test.el --- Providers registered by another module  -*- lexical-binding: t -*-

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
;; A second native module, built only for the tests, takes the host API
;; table from `vesk--native-abi-handle' and registers providers through
;; its first entry, as any provider module does.  The registry lives as
;; long as Emacs, so this file runs in an Emacs of its own and its one
;; registration test walks the whole sequence.

;;; Code:

(require 'ert)
(require 'vesk-core)
(require 'vesk-test-provider)

(defun vesk-registry-test--find (name)
  "Serial of the test table vesk-core finds under NAME, or nil."
  (vesk-test-provider-find (getenv "VESK_MODULE_FILE") name))

(ert-deftest vesk-registry-test-registration ()
  "Order, replacement, refusals and the limit of 32 names."
  (let* ((handle (vesk--native-abi-handle))
         (built-in (vesk--native-providers))
         (alpha (vesk-test-provider-register handle "alpha"))
         (beta (vesk-test-provider-register handle "beta")))
    (should (and alpha beta))
    (should (equal (vesk--native-providers) (append built-in '(alpha beta))))
    (should (eql (vesk-registry-test--find "alpha") alpha))
    ;; A second table under a taken name replaces the first in its place.
    (let ((alpha2 (vesk-test-provider-register handle "alpha")))
      (should alpha2)
      (should-not (eql alpha2 alpha))
      (should (eql (vesk-registry-test--find "alpha") alpha2))
      (should (equal (vesk--native-providers) (append built-in '(alpha beta)))))
    ;; Refusals leave the registry as it was.
    (should-not (vesk-test-provider-register handle "old" 2))
    (should-not (vesk-test-provider-register handle "new" 4))
    (should-not (vesk-test-provider-register handle ""))
    (should-not (vesk-test-provider-register handle nil))
    (should-not (vesk-test-provider-register-null handle))
    (should-not (vesk-registry-test--find "old"))
    (should (equal (vesk--native-providers) (append built-in '(alpha beta))))
    ;; Names are byte strings: a non-ASCII name comes back as its symbol.
    (should (vesk-test-provider-register handle "grün"))
    ;; Fill up to 32 names; the 33rd distinct name is refused.
    (let ((i 0))
      (while (< (length (vesk--native-providers)) 32)
        (should (vesk-test-provider-register handle (format "p%d" i)))
        (setq i (1+ i)))
      (should-not (vesk-test-provider-register handle "one-too-many"))
      (should-not (vesk-registry-test--find "one-too-many")))
    (should (equal (length (vesk--native-providers)) 32))
    (should (memq (intern "grün") (vesk--native-providers)))
    ;; A full registry still replaces by name.
    (let ((beta2 (vesk-test-provider-register handle "beta")))
      (should beta2)
      (should (eql (vesk-registry-test--find "beta") beta2)))))

(ert-deftest vesk-registry-test-host-clock ()
  "The host API's clock answers monotonic seconds."
  (let* ((handle (vesk--native-abi-handle))
         (t0 (vesk-test-provider-now handle)))
    (sleep-for 0.02)
    (let ((t1 (vesk-test-provider-now handle)))
      (should (floatp t0))
      (should (> t1 t0))
      (should (< (- t1 t0) 5.0)))))

(provide 'vesk-registry-test)
;;; vesk-registry-test.el ends here
