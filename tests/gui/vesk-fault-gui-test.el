;;; vesk-fault-gui-test.el --- Surfaces when things go wrong under them  -*- lexical-binding: t -*-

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
;; Faults a surface must survive: its frame deleted under it while it
;; renders, a provider whose render blocks past the request wait, and the
;; X server killed under a child Emacs with live surfaces (that Emacs may
;; exit, but must not crash first).

;;; Code:

(require 'vesk-gui-support)
(require 'vesk-flood-provider)

(defconst vesk-fault-gui--block 20
  "Seconds the blocked render lasts: far past the module's three waits of
2.5 s each, however loaded the machine.")

(defun vesk-fault-gui--place (surface frame)
  "Show SURFACE continuously on FRAME and wait for its first frame."
  (should (eq (vesk-gui--configure surface 10 10 80 60 :continuous t :frame frame) t))
  (vesk-gui--wait-frames surface 1))

(defun vesk-fault-gui--renders (surface)
  "How many renders the flood provider of SURFACE has started."
  (cdr (vesk--native-surface-call surface 'renders)))

(ert-deftest vesk-fault-gui-frame-deleted-under-live-surfaces ()
  "Deleting a frame under rendering surfaces leaves them dead but harmless."
  (let* ((other (make-frame '((width . 40) (height . 12))))
         (doomed (list (vesk--native-surface-create "pixels")
                       (vesk--native-surface-create "vesk-2d")))
         (survivor (vesk--native-surface-create "pixels")))
    (unwind-protect
        (progn
          (should (vesk-gui--wait (lambda () (eq (frame-visible-p other) t))))
          (should (equal (vesk--native-surface-call
                          (car doomed) 'present (make-string 16 255) 2 2 1)
                         '(t . t)))
          (dolist (s doomed)
            (vesk-fault-gui--place s other))
          (should (equal (vesk--native-surface-call
                          survivor 'present (make-string 16 255) 2 2 1)
                         '(t . t)))
          (vesk-fault-gui--place survivor (selected-frame))
          (delete-frame other)
          (redisplay t)
          ;; Every function still answers; configure cannot place them.
          (dolist (s doomed)
            (vesk-gui--wait (lambda ()
                              (not (vesk-gui--configure s 10 10 80 60 :frame (selected-frame)))))
            (should-not (vesk-gui--configure s 10 10 80 60 :frame (selected-frame)))
            (vesk--native-surface-invalidate s)
            (vesk--native-surface-grab-rgba s 8 8)
            (should (vesk--native-surface-set-provider s "pixels"))
            (should (eq (vesk--native-surface-destroy s) t)))
          (let ((frames (vesk--native-surface-frame-count survivor)))
            (should (vesk--native-surface-invalidate survivor))
            (vesk-gui--wait-frames survivor (1+ frames))))
      (when (frame-live-p other)
        (delete-frame other))
      (mapc #'vesk--native-surface-destroy (cons survivor doomed)))))

(ert-deftest vesk-fault-gui-render-blocked-past-the-wait ()
  "Requests to a render thread stuck past the wait answer nil; teardown stays bounded."
  (should (vesk-flood-provider-register (vesk--native-abi-handle)))
  (let ((s (vesk--native-surface-create "flood")))
    (should (user-ptrp s))
    (unwind-protect
        (progn
          (should (eq (vesk-gui--configure s 10 10 80 60 :continuous t) t))
          (should (vesk-gui--wait (lambda () (> (vesk-fault-gui--renders s) 2))))
          (should (equal (vesk--native-surface-call
                          s 'block (* 1000 vesk-fault-gui--block))
                         '(t . t)))
          (let ((renders (vesk-fault-gui--renders s)))
            (should (vesk-gui--wait (lambda () (> (vesk-fault-gui--renders s) renders)))))
          (let ((blocked-until (+ (float-time) vesk-fault-gui--block)))
            ;; Each gives up after its own wait, not the whole block.
            (should-not (vesk--native-surface-grab-rgba s 16 16))
            (should-not (vesk--native-surface-set-provider s "pixels"))
            (should-not (vesk--native-surface-snapshot-tiff s 16 16))
            ;; Destroyed while still blocked: the thread finishes alone later.
            (should (eq (vesk--native-surface-destroy s) t))
            (should-not (vesk--native-surface-grab-rgba s 16 16))
            (garbage-collect)
            (should (vesk-gui--wait (lambda () (zerop (vesk-gui--surface-windows)))))
            ;; Nothing may still run when this Emacs exits.
            (sleep-for (max 0 (- blocked-until (float-time))))))
      (vesk--native-surface-destroy s))))

(defconst vesk-fault-gui--child-script
  "(progn
  (require 'vesk-core)
  (let ((surfaces nil))
    (dolist (provider '(\"pixels\" \"vesk-2d\" \"pixels\"))
      (push (vesk--native-surface-create provider) surfaces))
    (cl-loop for s in surfaces for i from 0 do
      (vesk--native-surface-configure
       s (frame-parameter nil 'window-id) nil 0 0
       (frame-pixel-width) (frame-pixel-height) nil
       (* 90 i) 0 80 60 0 0 0 0 t nil 1.0 0 0 0 0 1 120))
    (while (< (vesk--native-surface-frame-count (car surfaces)) 3)
      (vesk--native-surface-call (car surfaces) 'present (make-string 64 200) 4 4 1)
      (sit-for 0.05))
    (write-region \"ready\" nil (getenv \"VESK_FAULT_READY\"))
    (while t
      (dolist (s surfaces)
        (vesk--native-surface-call s 'present (make-string 64 100) 4 4 1)
        (vesk--native-surface-grab-rgba s 8 8))
      (sit-for 0.01))))"
  "What the child Emacs runs: three surfaces rendering continuously.")

(defun vesk-fault-gui--start-xvfb (display-file)
  "A private Xvfb writing its display number to DISPLAY-FILE; answers (PROCESS . N)."
  (let ((proc (make-process
               :name "vesk-fault-xvfb" :noquery t :connection-type 'pipe
               :command (list "sh" "-c"
                              (format "exec Xvfb -displayfd 3 -screen 0 640x480x24 -nolisten tcp -noreset 3>%s"
                                      (shell-quote-argument display-file))))))
    (should (vesk-gui--wait (lambda () (and (file-exists-p display-file)
                                            (> (file-attribute-size
                                                (file-attributes display-file))
                                               0)))))
    (cons proc (with-temp-buffer
                 (insert-file-contents display-file)
                 (string-to-number (buffer-string))))))

(ert-deftest vesk-fault-gui-x-server-killed-under-live-surfaces ()
  "A child Emacs whose X server dies under rendering surfaces ends only by its own hand."
  (let* ((dir (make-temp-file "vesk-fault" t))
         (ready (expand-file-name "ready" dir))
         (xvfb (vesk-fault-gui--start-xvfb (expand-file-name "display" dir)))
         (module-dir (file-name-directory (locate-library "vesk-core")))
         (output (generate-new-buffer " *vesk-fault-child*"))
         (process-environment
          (append (list (format "DISPLAY=:%d" (cdr xvfb))
                        (concat "VESK_FAULT_READY=" ready))
                  process-environment))
         (ended nil)
         (child (make-process
                 :name "vesk-fault-child" :buffer output :noquery t
                 :connection-type 'pipe
                 ;; The sentinel runs only once the child's last output
                 ;; has been read; its status alone can come first.
                 :sentinel (lambda (_process _event) (setq ended t))
                 :command (list (expand-file-name invocation-name invocation-directory)
                                "-Q" "-L" module-dir "-l" "cl-lib"
                                "--eval" vesk-fault-gui--child-script))))
    (unwind-protect
        (progn
          (should (vesk-gui--wait (lambda () (file-exists-p ready))))
          (signal-process (car xvfb) 'SIGKILL)
          (should (vesk-gui--wait (lambda () ended)))
          (let ((log (with-current-buffer output (buffer-string))))
            (message "child Emacs: %s %s; output: %s"
                     (process-status child) (process-exit-status child) log)
            ;; A GTK Emacs always aborts on losing its display, from Xlib's
            ;; I/O error handler; anything else (a crash signal, or an
            ;; abort elsewhere) would be the surfaces' doing.
            (should (or (eq (process-status child) 'exit)
                        (and (string-match-p "Connection lost to X server" log)
                             (string-match-p "(_XIOError\\+" log))))
            (should-not (string-match-p "Fatal error\\|Segmentation\\|AddressSanitizer" log))))
      (when (process-live-p child)
        (kill-process child))
      (when (process-live-p (car xvfb))
        (kill-process (car xvfb)))
      (kill-buffer output)
      (delete-directory dir t))))

(provide 'vesk-fault-gui-test)
;;; vesk-fault-gui-test.el ends here
