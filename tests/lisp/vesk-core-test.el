;;; vesk-core-test.el --- The module's Lisp functions without a frame  -*- lexical-binding: t -*-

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
;; Loads the built module in a batch Emacs and checks every bound
;; function: its arity, its answers, and its refusals of bad input.

;;; Code:

(require 'ert)
(require 'cl-lib)
(require 'vesk-core)

(defconst vesk-core-test--rows
  '((vesk--native-version 0 . 0)
    (vesk--native-abi-handle 0 . 0)
    (vesk--native-providers 0 . 0)
    (vesk--native-surface-call 2 . 18)
    (vesk--native-canvas-blit 4 . 4)
    (vesk--native-encode-tiff 3 . 3)
    (vesk--native-build-version 0 . 0))
  "Bound functions and their arities.")

(defun vesk-core-test--bytes (&rest bytes)
  "A unibyte string of BYTES."
  (apply #'unibyte-string bytes))

(defun vesk-core-test--decode-tiff (tiff)
  "Decode TIFF with ImageMagick; answer (WIDTH HEIGHT RGB-BYTES)."
  (let ((file (make-temp-file "vesk-tiff" nil ".tif")))
    (unwind-protect
        (progn
          (let ((coding-system-for-write 'binary))
            (write-region tiff nil file nil 'silent))
          (with-temp-buffer
            (set-buffer-multibyte nil)
            (let* ((coding-system-for-read 'binary)
                   (size (split-string
                          (with-output-to-string
                            (call-process "identify" nil standard-output nil
                                          "-format" "%w %h" file)))))
              (should (zerop (call-process "convert" nil t nil
                                           file "-depth" "8" "rgb:-")))
              (list (string-to-number (car size))
                    (string-to-number (cadr size))
                    (buffer-string)))))
      (delete-file file))))

(ert-deftest vesk-core-test-loads-and-binds ()
  "Loading provides the feature and binds each row with its arity."
  (should (featurep 'vesk-core))
  (pcase-dolist (`(,name ,min . ,max) vesk-core-test--rows)
    (should (fboundp name))
    (should (equal (func-arity name) (cons min max)))))

(ert-deftest vesk-core-test-version-handle-providers ()
  "The ABI description functions answer as documented."
  (should (eql (vesk--native-version) 3))
  ;; The project version, then the commit when built from a checkout.
  (should (string-match-p "\\`[0-9]+\\.[0-9]+\\.[0-9]+\\(\\+[^ ]+\\)?\\'"
                          (vesk--native-build-version)))
  (should (user-ptrp (vesk--native-abi-handle)))
  (let ((names (vesk--native-providers)))
    (should (listp names))
    (should (cl-every #'symbolp names))))

(ert-deftest vesk-core-test-surface-call-without-live-surface ()
  "Calls without a live surface answer the fixed message."
  (let ((refused '(nil . "Provider does not support vesk-call")))
    ;; nil stands for no surface; the ABI handle is a foreign user pointer
    ;; and must never be read as a surface.
    (dolist (surface (list nil (vesk--native-abi-handle)))
      (should (equal (vesk--native-surface-call surface 'render) refused))
      (should (equal (vesk--native-surface-call surface nil) refused))
      (should (equal (vesk--native-surface-call surface "m" 1 2.0 "s" [1 2] t)
                     refused)))
    ;; The surface is looked at before the method, so a bad method still
    ;; gets the same answer when there is no surface.
    (should (equal (vesk--native-surface-call nil 42) refused))))

(ert-deftest vesk-core-test-surface-call-arity-and-types ()
  "Emacs itself refuses bad arities; bad handles signal, never crash."
  (should-error (vesk--native-surface-call nil) :type 'wrong-number-of-arguments)
  (should-error (apply #'vesk--native-surface-call nil 'm (make-list 17 0))
                :type 'wrong-number-of-arguments)
  (should (equal (apply #'vesk--native-surface-call nil 'm (make-list 16 0))
                 '(nil . "Provider does not support vesk-call")))
  (dolist (bad (list "surface" 7 1.5 'sym [1] '(1 . 2)))
    (should-error (vesk--native-surface-call bad 'm)
                  :type 'wrong-type-argument)))

(ert-deftest vesk-core-test-canvas-blit ()
  "The placeholder takes exactly four arguments and answers nil."
  (should-not (vesk--native-canvas-blit nil nil nil nil))
  (should-not (vesk--native-canvas-blit "a" 1 [2] (vesk--native-abi-handle)))
  (should-error (vesk--native-canvas-blit 1 2 3) :type 'wrong-number-of-arguments))

(ert-deftest vesk-core-test-encode-tiff-layout ()
  "A 1x1 image encodes to 155 bytes ending in its colour."
  (let ((tiff (vesk--native-encode-tiff (vesk-core-test--bytes 10 20 30 40) 1 1)))
    (should (stringp tiff))
    (should-not (multibyte-string-p tiff))
    (should (= (length tiff) 155))
    (should (equal (substring tiff 0 4) (vesk-core-test--bytes #x49 #x49 42 0)))
    (should (equal (substring tiff -3) (vesk-core-test--bytes 10 20 30)))))

(ert-deftest vesk-core-test-encode-tiff-decodes ()
  "Encoded files open in a standard reader with the right size and pixels.
High bytes survive the trip from Lisp and alpha is dropped."
  (let* ((rgba (vesk-core-test--bytes 200 150 255 0   128 129 130 7   0 1 2 3
                                      255 0 255 255   9 8 7 6         127 128 0 1))
         (tiff (vesk--native-encode-tiff rgba 3 2)))
    (should (equal (vesk-core-test--decode-tiff tiff)
                   (list 3 2 (vesk-core-test--bytes 200 150 255  128 129 130  0 1 2
                                                    255 0 255    9 8 7        127 128 0))))))

(ert-deftest vesk-core-test-encode-tiff-input-length ()
  "Short input is refused; extra bytes are ignored."
  (let ((sixteen (apply #'vesk-core-test--bytes (number-sequence 1 16))))
    (should-not (vesk--native-encode-tiff (substring sixteen 0 15) 2 2))
    (should-not (vesk--native-encode-tiff "" 1 1))
    (should (equal (vesk--native-encode-tiff (concat sixteen (vesk-core-test--bytes 99)) 2 2)
                   (vesk--native-encode-tiff sixteen 2 2)))))

(ert-deftest vesk-core-test-encode-tiff-sizes ()
  "Non-positive and unrepresentable sizes answer nil without allocating."
  (let ((four (vesk-core-test--bytes 1 2 3 4)))
    (dolist (size '((0 1) (1 0) (-1 1) (1 -5) (4294967296 1) (1 4294967296)
                    (100000 100000)))
      (should-not (vesk--native-encode-tiff four (car size) (cadr size))))))

(defconst vesk-core-test--string-kinds
  (let ((raw (string-to-multibyte (unibyte-string 200 65 255 0))))
    `(("unibyte" ,(unibyte-string 200 65 255 0) 200 65 255 0)
      ("multibyte ASCII" ,(string-to-multibyte "ABCD") 65 66 67 68)
      ("multibyte 128..255" ,(string 200 65 255 0) 200 65 255 0)
      ("multibyte Latin-1 text" "\u00e9ABC" 233 65 66 67)
      ("raw-byte characters" ,raw 200 65 255 0)
      ("raw bytes and 128..255 mixed"
       ,(concat (string (unibyte-char-to-multibyte 200)) (string 65 255) "\0")
       200 65 255 0)
      ("character 256" ,(string 256 65 66 67))
      ("euro sign" "\u20acABC")
      ("largest non-raw character" ,(string 65 66 67 #x3FFF7F))))
  "Strings and the bytes they stand for; no bytes when they are refused.")

(ert-deftest vesk-core-test-encode-tiff-string-kinds ()
  "Strings whose characters are all below 256, raw bytes included, are
taken byte by byte; any character above 255 makes the answer nil."
  (pcase-dolist (`(,what ,string . ,bytes) vesk-core-test--string-kinds)
    (ert-info (what :prefix "string: ")
      (if bytes
          (should (equal (vesk--native-encode-tiff string 1 1)
                         (vesk--native-encode-tiff (apply #'unibyte-string bytes) 1 1)))
        (should-not (vesk--native-encode-tiff string 1 1))))))

(ert-deftest vesk-core-test-encode-tiff-wrong-types ()
  "Wrong Lisp types raise the module interface's own error."
  (dolist (args (list (list nil 1 1) (list 42 1 1) (list [1 2 3 4] 1 1)
                      (list "ABCD" "1" 1) (list "ABCD" 1 1.0) (list "ABCD" 1 nil)))
    (should-error (apply #'vesk--native-encode-tiff args)
                  :type 'wrong-type-argument)))

(provide 'vesk-core-test)
;;; vesk-core-test.el ends here
