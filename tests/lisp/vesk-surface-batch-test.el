;;; vesk-surface-batch-test.el --- Surface functions without a frame  -*- lexical-binding: t -*-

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
;; A batch Emacs has no frame window to lay surfaces over: creation
;; answers nil, and every surface function answers a dead, missing or
;; foreign handle as documented, or with the interface's own type error.

;;; Code:

(require 'ert)
(require 'cl-lib)
(require 'vesk-core)

(defconst vesk-surface-batch-test--rows
  '((vesk--native-gpu-available-p 0 . 0)
    (vesk--native-container-available-p 0 . 0)
    (vesk--native-platform-info 0 . 0)
    (vesk--native-set-event-channel 1 . 1)
    (vesk--native-surface-create 1 . 14)
    (vesk--native-surface-configure 17 . 30)
    (vesk--native-surface-set-provider 2 . 3)
    (vesk--native-surface-invalidate 1 . 1)
    (vesk--native-surface-poll-events 1 . 1)
    (vesk--native-surface-grab-rgba 3 . 3)
    (vesk--native-surface-snapshot-tiff 3 . 3)
    (vesk--native-surface-snapshot-png 3 . 3)
    (vesk--native-surface-scale 1 . 1)
    (vesk--native-surface-frame-count 1 . 1)
    (vesk--native-surface-set-cursor 2 . 2)
    (vesk--native-surface-destroy 1 . 1))
  "Surface rows and their arities.")

(defun vesk-surface-batch-test--configure-args (surface)
  "The 17 arguments of a minimal configure call for SURFACE."
  (list surface nil nil 0 0 800 600 nil 0 0 100 100 0 0 0 0 t))

(ert-deftest vesk-surface-batch-test-rows ()
  "Every surface row is bound with its arity; pixels is built in."
  (pcase-dolist (`(,name ,min . ,max) vesk-surface-batch-test--rows)
    (should (equal (func-arity name) (cons min max))))
  (should (eq (car (vesk--native-providers)) 'pixels)))

(ert-deftest vesk-surface-batch-test-no-frame-window ()
  "Without a frame window nothing can be created, and nothing crashes."
  (should-not (vesk--native-gpu-available-p))
  (should-not (vesk--native-container-available-p))
  (should-not (vesk--native-surface-create "pixels"))
  (should-not (vesk--native-surface-create "pixels" t 1.0 4 0 1 1 1 30 0.1 0.2 0.3 1.0 "opts"))
  (should-not (vesk--native-surface-create "no-such-provider"))
  (should-not (vesk--native-surface-create "")))

(ert-deftest vesk-surface-batch-test-last-failure-says-why ()
  "Each refusal leaves its own cause as the last native failure."
  (pcase-dolist (`(,call . ,cause)
                 '(((vesk--native-surface-create "no-such-provider")
                    . "\\`No provider is registered under the name \"no-such-provider\"\\'")
                   ((vesk--native-surface-create "pixels")
                    . "\\`\\(Cannot connect to the X display\\|No X window of this Emacs\\)")))
    (should-not (eval call t))
    (should (string-match-p cause (vesk--native-last-failure)))))

(ert-deftest vesk-surface-batch-test-dead-and-foreign-handles ()
  "nil and the ABI handle are no surfaces: every function answers as for a dead one."
  (dolist (handle (list nil (vesk--native-abi-handle)))
    (should-not (apply #'vesk--native-surface-configure
                       (vesk-surface-batch-test--configure-args handle)))
    (should-not (vesk--native-surface-set-provider handle "pixels"))
    (should-not (vesk--native-surface-invalidate handle))
    (should-not (vesk--native-surface-poll-events handle))
    (should-not (vesk--native-surface-grab-rgba handle 4 4))
    (should-not (vesk--native-surface-snapshot-tiff handle 4 4))
    (should-not (vesk--native-surface-snapshot-png handle 4 4))
    (should (eql (vesk--native-surface-frame-count handle) 0))
    (should-not (vesk--native-surface-set-cursor handle 'hand))
    (should (eq (vesk--native-surface-destroy handle) t))))

(ert-deftest vesk-surface-batch-test-wrong-types ()
  "Wrong Lisp types raise the interface's own error."
  (dolist (call (list (lambda () (vesk--native-surface-create 42))
                      (lambda () (vesk--native-surface-create "pixels" nil 1.0 0 "x"))
                      (lambda () (vesk--native-surface-create "pixels" nil 1.0 0 0 1.5))
                      (lambda () (vesk--native-surface-invalidate "surface"))
                      (lambda () (vesk--native-surface-poll-events 3))
                      (lambda () (vesk--native-surface-grab-rgba nil "4" 4))
                      (lambda () (vesk--native-surface-grab-rgba nil 4 4.0))
                      (lambda () (vesk--native-surface-frame-count [1]))
                      (lambda () (vesk--native-surface-destroy 'surface))
                      (lambda () (vesk--native-surface-set-provider nil 7))))
    (should-error (funcall call) :type 'wrong-type-argument)))

(ert-deftest vesk-surface-batch-test-platform-info ()
  "The platform list has every key in order and tells whether a channel is set."
  (should (eq (vesk--native-set-event-channel nil) t))
  (let ((info (vesk--native-platform-info)))
    (should (equal (cl-loop for (key _) on info by #'cddr collect key)
                   '(:platform :display :gpu-api :transparent :region-mask
                               :gestures :capture-keys :pipe-events :gpu-renderer)))
    (should (eq (plist-get info :platform) 'gnu/linux))
    (should (eq (plist-get info :display) 'x))
    (should (eq (plist-get info :gpu-api) 'opengl))
    (should-not (plist-get info :transparent))
    (should (eq (plist-get info :region-mask) t))
    (should-not (plist-get info :pipe-events))
    (should (or (null (plist-get info :gpu-renderer))
                (string-match-p ", OpenGL [0-9]" (plist-get info :gpu-renderer))))))

(ert-deftest vesk-surface-batch-test-event-channel ()
  "A pipe process becomes the channel; nil drops it; a non-process signals."
  (let ((proc (make-pipe-process :name "vesk-events" :noquery t)))
    (unwind-protect
        (progn
          (should (eq (vesk--native-set-event-channel proc) t))
          (should (plist-get (vesk--native-platform-info) :pipe-events))
          ;; Polling a dead handle still re-arms the channel.
          (should-not (vesk--native-surface-poll-events nil))
          (should-error (vesk--native-set-event-channel "not a process"))
          (should (plist-get (vesk--native-platform-info) :pipe-events))
          (should (eq (vesk--native-set-event-channel nil) t))
          (should-not (plist-get (vesk--native-platform-info) :pipe-events)))
      (delete-process proc))))

(provide 'vesk-surface-batch-test)
;;; vesk-surface-batch-test.el ends here
