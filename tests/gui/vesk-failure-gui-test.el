;;; vesk-failure-gui-test.el --- Surfaces that cannot be made say why  -*- lexical-binding: t -*-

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
;; A child GUI Emacs on the same display, started with an environment
;; that breaks Mesa's GL under it, tries to make a surface: the cause
;; (EGL with no driver, a GL whose shading language is too old for the
;; programs) must reach `vesk-last-error' and `vesk-report'.

;;; Code:

(require 'vesk-gui-support)

(defconst vesk-failure-gui--cases
  '(("no EGL driver" ("__EGL_VENDOR_LIBRARY_FILENAMES=/nonexistent/vendor.json")
     "\\`The GPU platform is unavailable .*: EGL does not offer EGL_EXT_platform_xcb"
     ("^GPU renderer: not reported$"
      "^Last native failure: EGL does not offer EGL_EXT_platform_xcb"))
    ("GLSL too old" ("MESA_GL_VERSION_OVERRIDE=3.3" "MESA_GLSL_VERSION_OVERRIDE=130")
     "\\`Cannot make a surface of provider vesk-2d: The pixel program's .* failed: ."
     ("^GPU renderer: .*OpenGL 3\\.3"
      "^Last native failure: The pixel program's .* failed: .")))
  "Rows of (NAME ENVIRONMENT LAST-ERROR-REGEXP REPORT-LINE-REGEXPS).")

(defun vesk-failure-gui--child (environment out)
  "Run a GUI Emacs with ENVIRONMENT added that tries a surface and writes
`vesk-last-error' and the `vesk-report' text to OUT; answer its status."
  (let ((process-environment (append environment process-environment)))
    (call-process
     (expand-file-name invocation-name invocation-directory) nil nil nil
     "-Q" "-L" (file-name-directory (locate-library "vesk-core"))
     "-L" (file-name-directory (locate-library "vesk"))
     "--eval"
     (prin1-to-string
      `(progn
         (require 'vesk)
         (sit-for 0.3)
         (let ((surface (vesk-buffer-surface "vesk-2d")))
           (with-temp-file ,out
             (prin1 (list surface vesk-last-error
                          (with-current-buffer (vesk-report) (buffer-string)))
                    (current-buffer))))
         (kill-emacs 0))))))

(ert-deftest vesk-failure-gui-cause-reaches-last-error-and-report ()
  "A surface Mesa cannot make leaves the native cause in both places."
  (pcase-dolist (`(,name ,environment ,error-re ,report-res) vesk-failure-gui--cases)
    (let ((out (make-temp-file "vesk-failure")))
      (unwind-protect
          (progn
            (should (equal (list name (vesk-failure-gui--child environment out))
                           (list name 0)))
            (pcase-let ((`(,surface ,last-error ,report)
                         (with-temp-buffer (insert-file-contents out) (read (current-buffer)))))
              (should (equal (list name surface) (list name nil)))
              (should (string-match-p error-re last-error))
              (dolist (re report-res)
                (should (string-match-p re report)))))
        (delete-file out)))))

(provide 'vesk-failure-gui-test)
;;; vesk-failure-gui-test.el ends here
