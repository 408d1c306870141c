;;; vesk-el-test.el --- The vesk.el package in a batch Emacs  -*- lexical-binding: t -*-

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
;; Loading the package and its module, availability and its reasons,
;; the call contract on handles that are no live surfaces, and the
;; checks constructors make before anything is created.

;;; Code:

(require 'ert)
(require 'bytecomp)
(require 'cl-lib)
(require 'vesk)

(defun vesk-el-test--emacs (&rest args)
  "Run a batch Emacs with ARGS; answer (STATUS . OUTPUT)."
  (with-temp-buffer
    (cons (apply #'call-process (expand-file-name invocation-name invocation-directory)
                 nil t nil "--batch" "-Q" args)
          (buffer-string))))

(ert-deftest vesk-el-test-loads-the-module ()
  "Requiring vesk loads vesk-core and offers its providers."
  (should (featurep 'vesk-core))
  (should (equal (cl-subseq (vesk-providers) 0 2) '(pixels vesk-2d)))
  (should (eq (plist-get (vesk-platform-info) :display) 'x))
  (let ((size (vesk-measure-text "Hello" 13)))
    (should (vectorp size))
    (should (> (aref size 0) 0))))

(ert-deftest vesk-el-test-unavailable-in-batch ()
  "A batch Emacs has only a terminal frame: no surfaces, and the reason why."
  (should-not (vesk-available-p))
  (should (string-match-p "terminal" (vesk-unavailable-reason)))
  (setq vesk-last-error nil)
  (let ((before (buffer-string)))
    (with-temp-buffer
      (should-not (vesk-buffer-surface "pixels"))
      (should (equal vesk-last-error (vesk-unavailable-reason)))
      (should-not (vesk-insert-surface "pixels" 10 10))
      ;; Nothing is inserted for a surface that could not be made.
      (should (equal (buffer-string) before))
      (should-not (vesk-frame-surface 'pixels 0 0 10 10)))
    (should-not (vesk-surfaces))))

(ert-deftest vesk-el-test-call-on-dead-handles ()
  "A call through nil or a foreign handle answers nil and says why."
  (dolist (handle (list nil (vesk--native-abi-handle)))
    (setq vesk-last-error nil)
    (should-not (vesk-call handle 'present "" 0 0 1))
    (should (stringp vesk-last-error))
    (should-not (vesk-invalidate handle))
    (should (eql (vesk-surface-frames handle) 0))
    (should-not (vesk-grab handle 4 4))
    (should-not (vesk-snapshot-tiff handle 4 4))
    (should-not (vesk-set-cursor handle 'hand))
    (should-not (vesk-set-provider handle "pixels"))))

(ert-deftest vesk-el-test-argument-checks ()
  "Arguments of the wrong kind are refused before anything is made."
  (pcase-dolist (`(,type . ,call)
                 `((wrong-type-argument . ,(lambda () (vesk-call "surface" 'present)))
                   (wrong-type-argument . ,(lambda () (vesk-call nil 42)))
                   (wrong-number-of-arguments
                    . ,(lambda () (apply #'vesk-call nil 'm (make-list 17 0))))
                   (wrong-type-argument . ,(lambda () (vesk-surface-handle 7)))
                   (wrong-type-argument . ,(lambda () (vesk-buffer-surface 42)))
                   (error . ,(lambda () (vesk-buffer-surface "pixels" :colour "red")))
                   (wrong-type-argument
                    . ,(lambda () (vesk-buffer-surface "pixels" :background "no such colour")))
                   (wrong-type-argument
                    . ,(lambda () (vesk-buffer-surface "pixels" :holes '((1 2 3)))))
                   (wrong-type-argument
                    . ,(lambda () (vesk-buffer-surface "pixels" :corner-radius -1)))
                   (wrong-type-argument . ,(lambda () (vesk-insert-surface "pixels" 0 10)))
                   (wrong-type-argument . ,(lambda () (vesk-insert-surface "pixels" 10 1.5)))
                   (wrong-type-argument . ,(lambda () (vesk-measure-text 'hello)))))
    (should-error (funcall call) :type type)))

(ert-deftest vesk-el-test-without-the-module ()
  "Without the module vesk still loads, says how to build it, and refuses to
make surfaces with a clear error."
  (let* ((dir (make-temp-file "vesk-el-nomodule" t))
         (lisp (expand-file-name "pkg/lisp" dir)))
    (unwind-protect
        (progn
          (make-directory lisp t)
          (copy-file (locate-library "vesk.el" t) (file-name-as-directory lisp))
          (let ((run (vesk-el-test--emacs
                      "-L" lisp "--eval"
                      (prin1-to-string
                       '(progn
                          (require 'vesk)
                          (princ (format "%S\n" (list (featurep 'vesk-core) (vesk-available-p)
                                                      (vesk-call nil 'm) vesk-last-error)))
                          (princ (concat (vesk-unavailable-reason) "\n"))
                          (condition-case err (vesk-buffer-surface "pixels")
                            (vesk-module-missing (princ (format "%S\n" (car err))))))))))
            (should (eql (car run) 0))
            (should (string-match-p "^(nil nil nil \"Surface is not live\")$" (cdr run)))
            (should (string-match-p "vesk-build-module" (cdr run)))
            (should (string-match-p "^vesk-module-missing$" (cdr run)))))
      (delete-directory dir t))))

(ert-deftest vesk-el-test-build-module ()
  "`vesk-build-module' runs the package's build script and loads what it built."
  (let* ((dir (make-temp-file "vesk-el-build" t))
         (lisp (expand-file-name "pkg/lisp/" dir))
         (script (expand-file-name "pkg/scripts/build" dir)))
    (unwind-protect
        (progn
          (make-directory lisp t)
          (make-directory (file-name-directory script) t)
          (copy-file (locate-library "vesk.el" t) lisp)
          ;; A stand-in for the real build: it puts the built module where
          ;; the real one would.
          (with-temp-file script
            (insert "#!/bin/sh\nset -e\nroot=$(cd \"$(dirname \"$0\")/..\" && pwd)\n"
                    "mkdir -p \"$root/build\"\n"
                    (format "cp %s \"$root/build/\"\n"
                            (shell-quote-argument (locate-library "vesk-core")))))
          (set-file-modes script #o755)
          (let ((run (vesk-el-test--emacs
                      "-L" lisp "--eval"
                      (prin1-to-string
                       '(progn
                          (require 'vesk)
                          (let ((buffer (vesk-build-module)))
                            (while (get-buffer-process buffer)
                              (accept-process-output nil 0.1)))
                          (princ (format "loaded %S\n" (featurep 'vesk-core))))))))
            (should (eql (car run) 0))
            (should (string-match-p "^loaded t$" (cdr run)))))
      (delete-directory dir t))))

(provide 'vesk-el-test)
;;; vesk-el-test.el ends here
