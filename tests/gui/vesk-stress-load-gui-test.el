;;; vesk-stress-load-gui-test.el --- Many surfaces, floods and requests at once  -*- lexical-binding: t -*-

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
;; Load a GUI Emacs must take and stay usable: 50 surfaces rendering
;; continuously while Lisp grabs, swaps providers and reads the keyboard;
;; provider threads flooding surfaces with events, uploads and requests
;; while Lisp polls, with X input arriving at the same time.  Events may
;; only be lost as the ring's drop policy says: the oldest go when 255 are
;; waiting, order is kept, and the newest always arrives.

;;; Code:

(require 'vesk-gui-support)
(require 'vesk-flood-provider)

(defconst vesk-stress-load--seconds 30
  "How long the 50 surfaces render.")

(defvar vesk-stress-load--polled nil "Surfaces the channel filter polls.")
(defvar vesk-stress-load--events nil "Events polled, newest first.")
(defvar vesk-stress-load--process nil)

(defun vesk-stress-load--filter (_process _output)
  "Poll every surface under test."
  (dolist (s vesk-stress-load--polled)
    (let (batch)
      (while (setq batch (vesk--native-surface-poll-events s))
        (dolist (e batch)
          (push (cons s e) vesk-stress-load--events))))))

(defun vesk-stress-load--channel ()
  "Make sure the event channel polls `vesk-stress-load--polled'."
  (unless (process-live-p vesk-stress-load--process)
    (setq vesk-stress-load--process
          (make-pipe-process :name "vesk-stress" :noquery t
                             :filter #'vesk-stress-load--filter))
    (should (eq (vesk--native-set-event-channel vesk-stress-load--process) t))))

(defun vesk-stress-load--xdotool (&rest args)
  "Run xdotool with ARGS to the end."
  (should (zerop (apply #'call-process "xdotool" nil nil nil
                        (mapcar (lambda (a) (format "%s" a)) args)))))

(defun vesk-stress-load--make (i)
  "Surface number I of the 50: pixels, vesk-2d or flood in turn, shown."
  (let* ((provider (nth (% i 3) '("pixels" "vesk-2d" "flood")))
         (s (vesk--native-surface-create provider)))
    (should (user-ptrp s))
    (when (equal provider "pixels")
      (vesk--native-surface-call s 'present (make-string (* 4 4 4) (* 5 i)) 4 4 1))
    (should (eq (vesk-gui--configure s (* 45 (% i 10)) (* 45 (/ i 10)) 40 40
                                     :continuous t :fps 60)
                t))
    (cons provider s)))

(ert-deftest vesk-stress-load-fifty-surfaces-render-and-emacs-stays-usable ()
  "50 surfaces render for 30 s while Lisp grabs, swaps and reads keys."
  (should (vesk-flood-provider-register (vesk--native-abi-handle)))
  (switch-to-buffer (get-buffer-create "*vesk-stress*"))
  (delete-other-windows)
  (let* ((surfaces (cl-loop for i below 50 collect (vesk-stress-load--make i)))
         (last-tick (float-time)) (max-gap 0.0) (ticks 0) (waits 0) (waits-with-ticks 0)
         (timer (run-with-timer 0.1 0.1
                                (lambda ()
                                  (let ((now (float-time)))
                                    (setq max-gap (max max-gap (- now last-tick))
                                          last-tick now
                                          ticks (1+ ticks))))))
         (grabs 0) (swaps 0) (keys 0)
         (end (+ (float-time) vesk-stress-load--seconds)))
    (unwind-protect
        (progn
          (while (< (float-time) end)
            (pcase-dolist (`(,provider . ,s) surfaces)
              (when (equal provider "pixels")
                (vesk--native-surface-call s 'present (make-string 64 (random 256)) 4 4 1)))
            ;; A grab and a provider swap each second, on surfaces that draw.
            (let ((target (nth (* 3 (random 16)) surfaces)))
              (when (vesk--native-surface-grab-rgba (cdr target) 16 16)
                (setq grabs (1+ grabs))))
            (let ((swapped (nth (1+ (* 3 (random 16))) surfaces)))
              (when (vesk--native-surface-set-provider
                     (cdr swapped) (if (equal (car swapped) "vesk-2d") "pixels" "vesk-2d"))
                (setcar swapped (if (equal (car swapped) "vesk-2d") "pixels" "vesk-2d"))
                (setq swaps (1+ swaps))))
            ;; The keyboard still reaches Lisp.
            (vesk-stress-load--xdotool "type" "k")
            (when (eq (read-event nil nil vesk-gui--patience) ?k)
              (setq keys (1+ keys)))
            ;; Emacs stays usable: its timer runs whenever it waits.
            (let ((before ticks))
              (vesk-gui--wait (lambda () (> ticks before)) 0.5)
              (setq waits (1+ waits))
              (when (> ticks before)
                (setq waits-with-ticks (1+ waits-with-ticks)))))
          (message "vesk-stress-load: %d grabs, %d swaps, %d keys; timer late at most %.2f s"
                   grabs swaps keys max-gap)
          (should (> grabs 0))
          (should (> swaps 0))
          (should (> keys 0))
          (should (= waits-with-ticks waits))
          (pcase-dolist (`(,provider . ,s) surfaces)
            (unless (equal provider "flood")
              (should (> (vesk--native-surface-frame-count s) 0)))))
      (cancel-timer timer)
      (pcase-dolist (`(_ . ,s) surfaces)
        (vesk--native-surface-destroy s)))))

(defun vesk-stress-load--seqs (surface kind)
  "Sequence numbers of SURFACE's polled events of KIND, oldest first.
KIND `custom' reads a flood event's :seq, `input' a pointer move's :clicks."
  (let (out)
    (pcase-dolist (`(,s . ,e) vesk-stress-load--events)
      (when (eq s surface)
        (pcase (plist-get e :type)
          ('flood (when (eq kind 'custom) (push (plist-get e :seq) out)))
          ('pointer-move (when (eq kind 'input) (push (plist-get e :clicks) out))))))
    out))

(defun vesk-stress-load--ascending-p (seqs)
  "Non-nil when SEQS strictly increase."
  (cl-loop for (a b) on seqs while b always (< a b)))

(ert-deftest vesk-stress-load-floods-keep-order-and-the-newest ()
  "Event floods from provider threads and X lose only what the ring drops."
  (should (vesk-flood-provider-register (vesk--native-abi-handle)))
  (vesk-stress-load--channel)
  (setq vesk-stress-load--events nil)
  (let* ((floods (cl-loop repeat 3 collect (vesk--native-surface-create "flood")))
         (target (vesk--native-surface-create "pixels" nil 1.0 0 0 1))
         (rounds 20000)
         (origin (vesk-gui--frame-origin)))
    (unwind-protect
        (progn
          (should (cl-every #'user-ptrp (cons target floods)))
          (vesk--native-surface-call target 'present (make-string 16 ?a) 2 2 1)
          ;; Seventeen arguments keep the pointer input set at creation.
          (should (eq (vesk--native-surface-configure
                       target (frame-parameter nil 'window-id) nil 0 0
                       (frame-pixel-width) (frame-pixel-height) nil
                       300 200 100 100 0 0 0 0 t)
                      t))
          (cl-loop for s in floods for i from 0
                   do (should (eq (vesk-gui--configure s (* 50 i) 20 40 40) t)))
          (vesk-gui--wait-frames target 1)
          (vesk-gui--settle)
          ;; Unpolled, 200 events fit in the ring: none may be lost.
          (should (equal (vesk--native-surface-call (car floods) 'flood 200) '(t . t)))
          (should (equal (vesk--native-surface-call (car floods) 'wait) '(t . 200)))
          (setq vesk-stress-load--polled (cons target floods))
          (vesk-stress-load--filter nil nil)
          (should (equal (vesk-stress-load--seqs (car floods) 'custom)
                         (number-sequence 0 198 2)))
          (should (equal (vesk-stress-load--seqs (car floods) 'input)
                         (number-sequence 1 199 2)))
          (setq vesk-stress-load--events nil)
          ;; Floods on three surfaces at once, requests on one of them,
          ;; and clicks from X on a fourth, all while Lisp polls.  The
          ;; floods halt half-way until Lisp has polled, so that it polls
          ;; while they go on however slow this machine is.
          (dolist (s (cdr floods))
            (should (equal (vesk--native-surface-call s 'flood rounds 2000 (/ rounds 2))
                           '(t . t))))
          (should (equal (vesk--native-surface-call (car floods) 'hammer 300) '(t . t)))
          (vesk-stress-load--xdotool "mousemove" (+ (car origin) 350) (+ (cdr origin) 250))
          (vesk-stress-load--xdotool "click" "--repeat" 20 "--delay" 5 1)
          (should (vesk-gui--wait
                   (lambda ()
                     (cl-every (lambda (s) (>= (cdr (vesk--native-surface-call s 'done))
                                               (/ rounds 2)))
                               (cdr floods)))))
          (vesk-stress-load--filter nil nil)
          (dolist (s (cdr floods))
            (should (equal (vesk--native-surface-call s 'resume) '(t . t))))
          (should (vesk-gui--wait
                   (lambda ()
                     (cl-every (lambda (s) (>= (cdr (vesk--native-surface-call s 'done)) rounds))
                               (cdr floods)))))
          (dolist (s floods)
            (should (car (vesk--native-surface-call s 'wait))))
          (vesk-gui--wait (lambda ()
                            (= 20 (cl-count 'pointer-up vesk-stress-load--events
                                            :key (lambda (e) (plist-get (cdr e) :type))))))
          (accept-process-output nil 0.2)
          (vesk-stress-load--filter nil nil)
          (dolist (s (cdr floods))
            (let ((custom (vesk-stress-load--seqs s 'custom))
                  (input (vesk-stress-load--seqs s 'input)))
              (message "vesk-stress-load: %d of %d flood events polled"
                       (+ (length custom) (length input)) rounds)
              (should (vesk-stress-load--ascending-p custom))
              (should (vesk-stress-load--ascending-p input))
              (should (eql (car (last custom)) (- rounds 2)))
              (should (eql (car (last input)) (- rounds 1)))
              ;; Lisp polled while the flood went on.
              (should (> (+ (length custom) (length input)) 255))))
          ;; X input on its own surface: 20 clicks never overflow its ring.
          (let ((types (mapcar (lambda (e) (plist-get (cdr e) :type))
                               (cl-remove-if-not (lambda (e) (eq (car e) target))
                                                 vesk-stress-load--events))))
            (should (= (cl-count 'pointer-down types) 20))
            (should (= (cl-count 'pointer-up types) 20))))
      (setq vesk-stress-load--polled nil)
      (mapc #'vesk--native-surface-destroy (cons target floods))
      (vesk--native-set-event-channel nil))))

(provide 'vesk-stress-load-gui-test)
;;; vesk-stress-load-gui-test.el ends here
