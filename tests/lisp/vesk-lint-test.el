;;; vesk-lint-test.el --- The Lisp files compile and lint cleanly  -*- lexical-binding: t -*-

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
;; Every Lisp file a user loads byte-compiles without a warning and is
;; clean under checkdoc and package-lint.

;;; Code:

(require 'ert)
(require 'checkdoc)
(require 'cl-lib)

(defconst vesk-lint--root
  (expand-file-name "../.." (file-name-directory (or load-file-name buffer-file-name)))
  "The source tree.")

(defconst vesk-lint--files
  '("lisp/vesk.el" "lisp/vesk-2d.el" "lisp/vesk-demo.el" "examples/vesk-life.el")
  "The files users load, relative to the source tree.")

;; Debian installs package-lint outside the default load-path.
(dolist (dir (file-expand-wildcards "/usr/share/emacs/site-lisp/elpa/package-lint-*"))
  (add-to-list 'load-path dir))
(require 'package-lint)

(defun vesk-lint--file (name)
  "The absolute file name of NAME in the source tree."
  (expand-file-name name vesk-lint--root))

(ert-deftest vesk-lint-byte-compiles-cleanly ()
  "Each file byte-compiles with warnings taken as errors."
  (let* ((dir (make-temp-file "vesk-lint" t))
         (byte-compile-dest-file-function
          (lambda (file) (expand-file-name (concat (file-name-base file) ".elc") dir)))
         (byte-compile-error-on-warn t)
         (load-path (cons (vesk-lint--file "lisp") load-path)))
    (unwind-protect
        (dolist (name vesk-lint--files)
          (should (equal (list name (byte-compile-file (vesk-lint--file name)))
                         (list name t))))
      (delete-directory dir t))))

(ert-deftest vesk-lint-checkdoc-clean ()
  "Checkdoc finds nothing to say about any file."
  (dolist (name vesk-lint--files)
    (let ((checkdoc-diagnostic-buffer "*vesk-lint-checkdoc*"))
      (when (get-buffer checkdoc-diagnostic-buffer)
        (kill-buffer checkdoc-diagnostic-buffer))
      (checkdoc-file (vesk-lint--file name))
      (should (equal (list name
                           (with-current-buffer (get-buffer-create checkdoc-diagnostic-buffer)
                             (string-match-p "^.+:[0-9]+: " (buffer-string))))
                     (list name nil))))))

(defconst vesk-lint--accepted
  '(;; The project has no published address yet.
    "Package should have a Homepage or URL header."
    ;; Debian 12's package-lint predates Emacs 28.1, which the module
    ;; interface vesk needs.
    "This makes the package uninstallable in all released Emacs versions.")
  "Package-lint messages that do not apply.")

(ert-deftest vesk-lint-package-lint-clean ()
  "Package-lint reports nothing but the accepted messages."
  (dolist (name vesk-lint--files)
    ;; The files of lisp/ are one package; the example is one of its own.
    (let ((package-lint-main-file (and (string-prefix-p "lisp/" name)
                                       (vesk-lint--file "lisp/vesk.el"))))
      (with-temp-buffer
        (insert-file-contents (vesk-lint--file name))
        (setq buffer-file-name (vesk-lint--file name))
        (emacs-lisp-mode)
        (should (equal (list name
                             (cl-remove-if (lambda (e) (member (nth 3 e) vesk-lint--accepted))
                                           (package-lint-buffer)))
                       (list name nil)))
        (set-buffer-modified-p nil)))))

(provide 'vesk-lint-test)
;;; vesk-lint-test.el ends here
