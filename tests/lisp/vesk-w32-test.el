;;; vesk-w32-test.el --- vesk.el's decisions on X and MS-Windows frames  -*- lexical-binding: t -*-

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
;; The batch frame is made to look like a frame of another window
;; system by answering only the frame-type and frame-parameter queries
;; for it; the native calls that need a real frame window answer as a
;; platform would and record what they were given.

;;; Code:

(require 'ert)
(require 'cl-lib)
(require 'vesk)

(defmacro vesk-w32-test--as (type window-id &rest body)
  "Run BODY with the selected frame seen as a frame of window system TYPE.
TYPE nil is a text terminal; WINDOW-ID is its `window-id' parameter."
  (declare (indent 2))
  `(let ((frame (selected-frame))
         (real-framep (symbol-function 'framep))
         (real-window-system (symbol-function 'window-system))
         (real-frame-parameter (symbol-function 'frame-parameter)))
     (cl-letf (((symbol-function 'framep)
                (lambda (object)
                  (if (eq object frame) (or ,type t) (funcall real-framep object))))
               ((symbol-function 'window-system)
                (lambda (&optional f)
                  (if (eq (or f frame) frame) ,type (funcall real-window-system f))))
               ((symbol-function 'frame-parameter)
                (lambda (f parameter)
                  (if (and (eq (or f frame) frame) (eq parameter 'window-id))
                      ,window-id
                    (funcall real-frame-parameter f parameter)))))
       ,@body)))

(defmacro vesk-w32-test--platform (gpu &rest body)
  "Run BODY where the GPU platform is up when GPU is non-nil.
Surfaces are made without a window; configure calls are recorded, with
the handle, in the list `configured', newest first."
  (declare (indent 1))
  `(let ((configured nil))
     (cl-letf (((symbol-function 'vesk--native-gpu-available-p) (lambda () ,gpu))
               ((symbol-function 'vesk--native-last-failure) (lambda () "the cause"))
               ((symbol-function 'vesk--native-surface-create)
                (lambda (&rest _) (and ,gpu (make-symbol "handle"))))
               ((symbol-function 'vesk--native-surface-configure)
                (lambda (&rest args) (push args configured) t))
               ((symbol-function 'vesk--native-surface-destroy) (lambda (_) t)))
       (unwind-protect (progn ,@body)
         (mapc #'vesk-surface-destroy (vesk-surfaces))))))

(ert-deftest vesk-w32-test-unavailable-reason ()
  "X, Wayland and MS-Windows frames are served; other frames and a GPU
platform that cannot start are refused with their own reason."
  (pcase-dolist (`(,type ,gpu ,reason)
                 '((x t nil)
                   (w32 t nil)
                   (x nil "\\`The GPU platform is unavailable (no X connection or no OpenGL)\\'")
                   (w32 nil "\\`The GPU platform is unavailable (no Direct3D 11 device[^)]*)\\'")
                   (pgtk t nil)
                   (pgtk nil "\\`The GPU platform is unavailable (not a Wayland display[^)]*)\\'")
                   (ns t "\\`The frame's window system is ns; surfaces need X, Wayland or MS-Windows\\'")
                   (nil t "\\`The frame is on a text terminal\\'")))
    (vesk-w32-test--as type "4242"
      (vesk-w32-test--platform gpu
        (let ((answer (vesk-unavailable-reason)))
          (if reason
              (should (string-match-p reason answer))
            (should-not answer))
          (should (eq (vesk-available-p) (not reason))))))))

(ert-deftest vesk-w32-test-failure-carries-the-cause ()
  "When the GPU platform of the frame's window system cannot start, the
native cause follows the reason in `vesk-last-error'."
  (pcase-dolist (`(,type ,needs)
                 '((x "no X connection or no OpenGL") (w32 "no Direct3D 11 device")))
    (vesk-w32-test--as type "4242"
      (vesk-w32-test--platform nil
        (setq vesk-last-error nil)
        (should-not (vesk-frame-surface "pixels" 0 0 10 10))
        (should (string-match-p (concat "\\`The GPU platform is unavailable ("
                                        (regexp-quote needs) ".*): the cause\\'")
                                vesk-last-error))))))

(ert-deftest vesk-w32-test-configure-arguments ()
  "A surface on an MS-Windows frame hands the frame window's handle over as
the hint, with the same placement and frame size as one on X; the scale
is left to the host, which compares that size with the window's."
  (pcase-dolist (`(,type ,window-id) '((x "6291476") (w32 "1311066")))
    (vesk-w32-test--as type window-id
      (vesk-w32-test--platform t
        (let* ((edges (window-inside-pixel-edges))
               (size (list (frame-pixel-width) (frame-pixel-height)))
               (rest '(1.0 4 0 0 0 0 60 0.0 0.0 0.0 1.0 nil))
               (moved (vesk-frame-surface "pixels" 10 20 30 40 :corner-radius 4))
               (buffer (with-current-buffer (window-buffer)
                         (vesk-buffer-surface "pixels" :corner-radius 4))))
          (should moved)
          (should buffer)
          (pcase-dolist (`(,surface . ,place)
                         `((,moved 10 20 30 40 0 0 0 0)
                           (,buffer ,@(let ((text (list (nth 0 edges) (nth 1 edges)
                                                        (- (nth 2 edges) (nth 0 edges))
                                                        (- (nth 3 edges) (nth 1 edges)))))
                                        (append text text)))))
            (should (equal (cdr (cl-find (vesk-surface-handle surface) configured
                                         :key #'car))
                           `(,window-id nil 0 0 ,@size nil ,@place t nil ,@rest)))))))))

;;; vesk-w32-test.el ends here
