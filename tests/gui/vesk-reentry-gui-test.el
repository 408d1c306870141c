;;; vesk-reentry-gui-test.el --- Providers calling back into the host during swaps  -*- lexical-binding: t -*-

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
;; A provider may call any host API entry from any of its operations: a
;; destroy that says goodbye through every entry while it is swapped out,
;; a provider thread that its destroy joins while it runs requests on the
;; GPU, and on_event hooks that run on the GPU while the provider is being
;; swapped.  Each swap must finish and Emacs must live on.

;;; Code:

(require 'vesk-gui-support)
(require 'vesk-flood-provider)

(defun vesk-reentry-gui--flood-surface (&rest methods)
  "A shown flood surface, each of METHODS called on it.
`farewell' makes its destroy call every host API entry, `hook-gpu' its
on_event hook run on the GPU."
  (should (vesk-flood-provider-register (vesk--native-abi-handle)))
  (let ((s (vesk--native-surface-create "flood")))
    (should (user-ptrp s))
    (should (eq (vesk-gui--configure s 10 10 80 60) t))
    (dolist (m methods)
      (should (equal (vesk--native-surface-call s m) '(t . t))))
    s))

(defun vesk-reentry-gui--event-types (surface)
  "The :type of every event queued on SURFACE."
  (mapcar (lambda (e) (plist-get e :type))
          (vesk--native-surface-poll-events surface)))

(ert-deftest vesk-reentry-gui-destroy-calls-every-entry-during-a-swap ()
  "A provider destroyed by a swap may call every host API entry."
  (let ((s (vesk-reentry-gui--flood-surface 'farewell)))
    (unwind-protect
        (progn
          (vesk-reentry-gui--event-types s)
          (should (eq (vesk--native-surface-set-provider s "flood") t))
          ;; Its events were queued, not lost and not sent to a hook.
          (let ((types (vesk-reentry-gui--event-types s)))
            (should (memq 'flood-destroyed types))
            (should (memq 'pointer-leave types)))
          (should (equal (vesk--native-surface-call s 'hooks) '(t . 0)))
          (should (equal (vesk--native-surface-call s 'farewell) '(t . t)))
          (should (eq (vesk--native-surface-set-provider s "pixels") t))
          (let ((frames (vesk--native-surface-frame-count s)))
            (should (vesk--native-surface-invalidate s))
            (should (equal (vesk--native-surface-call
                            s 'present (make-string 16 255) 2 2 1)
                           '(t . t)))
            (vesk-gui--wait-frames s (1+ frames))))
      (vesk--native-surface-destroy s))))

;; A million rounds outlast the test: the swap comes while they run.
(defun vesk-reentry-gui--swap-during (surface method counter provider)
  "Start SURFACE's thread with METHOD, then swap to PROVIDER.
The swap comes once the method COUNTER of SURFACE passed 10."
  (should (equal (vesk--native-surface-call surface method 1000000) '(t . t)))
  (should (vesk-gui--wait
           (lambda () (> (cdr (vesk--native-surface-call surface counter)) 10))))
  (should (eq (vesk--native-surface-set-provider surface provider) t)))

(ert-deftest vesk-reentry-gui-swap-joins-a-thread-running-on-the-gpu ()
  "A destroy that joins a thread waiting to run on the GPU does not stall."
  (let ((s (vesk-reentry-gui--flood-surface)))
    (unwind-protect
        ;; Each round left would otherwise wait out the request bound.
        (vesk-reentry-gui--swap-during s 'hammer 'done "pixels")
      (vesk--native-surface-destroy s))))

(ert-deftest vesk-reentry-gui-hooks-run-on-the-gpu-during-a-swap ()
  "Hooks that run on the GPU while their provider is swapped out answer."
  (let ((s (vesk-reentry-gui--flood-surface 'hook-gpu)))
    (unwind-protect
        (progn
          (vesk-reentry-gui--swap-during s 'flood 'hooks "flood")
          (should (equal (vesk--native-surface-call s 'hook-gpu) '(t . t)))
          (should (equal (vesk--native-surface-call s 'farewell) '(t . t)))
          (should (equal (vesk--native-surface-call s 'flood 1000000) '(t . t)))
          ;; Torn down with its hooks still running.
          (should (eq (vesk--native-surface-destroy s) t)))
      (vesk--native-surface-destroy s))))

(provide 'vesk-reentry-gui-test)
;;; vesk-reentry-gui-test.el ends here
