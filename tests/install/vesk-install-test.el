;;; vesk-install-test.el --- vesk installs through package-vc  -*- lexical-binding: t -*-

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
;; A new user's install: `package-vc-install' from a clone of the
;; repository this test runs in (VESK_SOURCE_DIR, its committed state),
;; into a fresh `user-emacs-directory' with no package archives, so
;; nothing leaves the machine.  The installed vesk must load from the
;; package directory, find the sources it builds its module from, build
;; and load the module there, and bring its Info manual; in a GUI Emacs
;; that module makes a surface.  Needs Emacs 29 or later.

;;; Code:

(require 'ert)
(require 'package-vc)
(require 'info)

(defvar vesk-offer-to-build-module)

(declare-function vesk--root "vesk" ())
(declare-function vesk-unavailable-reason "vesk" (&optional frame))
(declare-function vesk-build-module "vesk" ())
(declare-function vesk-available-p "vesk" (&optional frame))
(declare-function vesk-frame-surface "vesk" (provider x y width height &rest settings))
(declare-function vesk-call "vesk" (surface method &rest args))
(declare-function vesk-surface-frames "vesk" (surface))
(declare-function vesk-grab "vesk" (surface &optional width height))
(declare-function vesk-surface-destroy "vesk" (surface))

(defun vesk-install-test--git (dir &rest args)
  "Run git with ARGS in DIR; fail the test with its output unless it succeeds."
  (with-temp-buffer
    (let* ((default-directory dir)
           (status (apply #'call-process "git" nil t nil args)))
      (unless (eql status 0)
        (ert-fail (list "git" args status (buffer-string)))))))

(defmacro vesk-install-test--with-install (dir &rest body)
  "Install vesk from a clone into a fresh user directory and run BODY.
DIR is bound to the installed package's directory.  Everything goes
with the temporary directory afterwards."
  (declare (indent 1))
  `(let* ((source (or (getenv "VESK_SOURCE_DIR")
                      (ert-fail "VESK_SOURCE_DIR is not set")))
          (home (make-temp-file "vesk-install-" t))
          (clone (expand-file-name "clone" home))
          (user-emacs-directory (file-name-as-directory
                                 (expand-file-name "emacs.d" home)))
          (package-user-dir (expand-file-name "elpa" user-emacs-directory))
          (package-archives nil)
          (package-vc-register-as-project nil)
          (Info-directory-list nil)
          ;; No question when a GUI Emacs loads vesk without its module.
          (vesk-offer-to-build-module nil)
          (load-path load-path))
     (unwind-protect
         (progn
           (vesk-install-test--git home "clone" "--quiet" source clone)
           (package-initialize)
           (package-vc-install
            `(vesk :url ,clone :lisp-dir "lisp" :doc "docs/vesk.texi"))
           (let ((,dir (package-desc-dir (cadr (assq 'vesk package-alist)))))
             (should (file-in-directory-p ,dir package-user-dir))
             ,@body))
       (delete-directory home t))))

(defun vesk-install-test--build (dir)
  "Build the module of the package in DIR with `vesk-build-module'.
Fail unless it is then loaded from beside vesk.el."
  (let ((buffer (vesk-build-module)))
    (while (get-buffer-process buffer)
      (accept-process-output (get-buffer-process buffer) 1))
    (unless (featurep 'vesk-core)
      (ert-fail (list "the module was not built and loaded"
                      (with-current-buffer buffer (buffer-string))))))
  (should (file-exists-p
           (expand-file-name (concat "vesk-core" module-file-suffix)
                             (expand-file-name "lisp" dir)))))

(ert-deftest vesk-install-package-vc-from-clone ()
  "A clone installs, builds its module, and brings its manual."
  (vesk-install-test--with-install dir
    ;; The Lisp compiled, and its autoloads were made.
    (let ((lisp (expand-file-name "lisp" dir)))
      (dolist (file '("vesk.elc" "vesk-2d.elc"))
        (should (file-exists-p (expand-file-name file lisp))))
      (with-temp-buffer
        (insert-file-contents (expand-file-name "vesk-autoloads.el" lisp))
        (should (search-forward "vesk-build-module" nil t))))
    (require 'vesk)
    (should (file-in-directory-p (symbol-file 'vesk-build-module)
                                 package-user-dir))
    ;; The module is built from the tree beside lisp/.
    (dolist (file '("CMakeLists.txt" "src/vesk_exports.txt"
                    "include/vesk_abi.h"))
      (should (file-exists-p (expand-file-name file (vesk--root)))))
    (should (file-in-directory-p (vesk--root) package-user-dir))
    ;; No module yet: an answer, not an error.
    (should-not (featurep 'vesk-core))
    (should (stringp (vesk-unavailable-reason)))
    (vesk-install-test--build dir)
    ;; `C-h i' lists the manual.
    (should (file-exists-p (expand-file-name "vesk.info" dir)))
    (should (member (file-name-as-directory dir)
                    (mapcar #'file-name-as-directory
                            Info-directory-list)))
    (with-temp-buffer
      (insert-file-contents (expand-file-name "dir" dir))
      (should (search-forward "(vesk)" nil t)))))

(ert-deftest vesk-install-makes-a-surface ()
  "In a GUI Emacs, the installed package's own module makes a surface."
  (vesk-install-test--with-install dir
    (require 'vesk)
    (vesk-install-test--build dir)
    (should (vesk-available-p))
    (let ((surface (vesk-frame-surface 'pixels 20 20 64 48))
          (red (apply #'unibyte-string
                      (apply #'append (make-list 16 '(255 0 0 255))))))
      (should surface)
      (unwind-protect
          (progn
            (should (vesk-call surface 'present red 4 4 1))
            ;; Bounded only so that a broken build ends the run.
            (let ((tries 0))
              (while (and (< (vesk-surface-frames surface) 1) (< tries 1200))
                (accept-process-output nil 0.1)
                (setq tries (1+ tries))))
            (should (> (vesk-surface-frames surface) 0))
            (should (equal (substring (vesk-grab surface 4 4) 0 4)
                           (unibyte-string 255 0 0 255))))
        (vesk-surface-destroy surface)))))

(provide 'vesk-install-test)
;;; vesk-install-test.el ends here
