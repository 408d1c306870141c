;;; input.el --- Time input from X to the Lisp filter  -*- lexical-binding: t -*-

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
;; Run in a GUI Emacs with VESK_XTEST_DRIVER naming the XTEST driver.
;; Latency: one faked pointer motion at a time, from the request to the
;; driver until the event channel's filter has polled the event.
;; Throughput: bursts of 200 motions, each sent once the previous one
;; has reached Lisp; how many arrived and how fast.

;;; Code:

(require 'bench-support)

(defvar vesk-bench--surface nil)
(defvar vesk-bench--received 0)
(defvar vesk-bench--last-arrival 0.0)

(defun vesk-bench--filter (_process _output)
  "Poll the surface until it is empty and note when events arrived.
One byte announces any number of events; a poll hands over at most 64."
  (let (events)
    (while (setq events (vesk--native-surface-poll-events vesk-bench--surface))
      (setq vesk-bench--received (+ vesk-bench--received (length events))
            vesk-bench--last-arrival (float-time)))))

(defun vesk-bench--wait-for (count timeout)
  "Wait until COUNT events were received, at most TIMEOUT seconds.
Waits in long selects, as the command loop does, rather than polling:
whatever holds the channel back then shows in full."
  (let ((deadline (+ (float-time) timeout)))
    (while (and (< vesk-bench--received count) (< (float-time) deadline))
      (accept-process-output nil (max 0.001 (- deadline (float-time)))))))

(defun vesk-bench-input (count burst)
  "Measure COUNT single-event latencies and one BURST; print and exit."
  (let* ((channel (let ((process-adaptive-read-buffering nil)) ; as vesk.el makes it
                    (make-pipe-process :name "vesk-events" :noquery t
                                       :filter #'vesk-bench--filter)))
         (driver (make-process :name "xtest" :noquery t :connection-type 'pipe
                               :command (list (getenv "VESK_XTEST_DRIVER"))))
         (s (vesk--native-surface-create "pixels" nil 1.0 0 0 1 0))
         (origin nil) (latencies nil))
    (setq vesk-bench--surface s)
    (vesk--native-set-event-channel channel)
    (vesk--native-surface-call s 'present (make-string 16 ?a) 2 2 1)
    (vesk--native-surface-configure
     s (frame-parameter nil 'window-id) nil 0 0
     (frame-pixel-width) (frame-pixel-height) nil 0 0 300 200 0 0 0 0 t)
    (sit-for 0.5)
    (with-temp-buffer
      (call-process "xwininfo" nil t nil "-id" (frame-parameter nil 'window-id))
      (goto-char (point-min))
      (re-search-forward "Absolute upper-left X: +\\([0-9]+\\)")
      (let ((x (string-to-number (match-string 1))))
        (re-search-forward "Absolute upper-left Y: +\\([0-9]+\\)")
        (setq origin (cons x (string-to-number (match-string 1))))))
    (dotimes (i (+ count 10))
      (let ((want (1+ vesk-bench--received))
            (t0 (float-time)))
        (process-send-string driver (format "%d %d\n" (+ (car origin) 50 (% i 100))
                                            (+ (cdr origin) 50)))
        (vesk-bench--wait-for want 2)
        (when (>= i 10)
          (push (* 1e6 (- vesk-bench--last-arrival t0)) latencies))))
        ;; Throughput: bursts no larger than a surface's queue, each sent as
    ;; soon as the previous one has reached Lisp.
    (setq vesk-bench--received 0)
    (let ((t0 (float-time)) (sent 0))
      (dotimes (_ (/ burst 200))
        (setq sent (+ sent 200))
        (process-send-string driver (format "burst 200 %d %d\n" (+ (car origin) 100)
                                            (+ (cdr origin) 100)))
        (vesk-bench--wait-for sent 1))
      (vesk-bench-emit "input-median-us" (vesk-bench-percentile latencies 0.5))
      (vesk-bench-emit "input-p99-us" (vesk-bench-percentile latencies 0.99))
      (vesk-bench-emit "input-burst-sent" sent)
      (vesk-bench-emit "input-burst-received" vesk-bench--received)
      (vesk-bench-emit "input-events-per-s"
                       (/ vesk-bench--received (max 1e-9 (- vesk-bench--last-arrival t0)))))
    (vesk--native-surface-destroy s)))

;;; input.el ends here
