;;; vesk-gui-driver.el --- Run an ERT file inside a GUI Emacs  -*- lexical-binding: t -*-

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
;; `ert-run-tests-batch-and-exit' refuses to run outside batch mode, so
;; this driver runs the file named by VESK_GUI_TEST_FILE (the tests
;; matching VESK_GUI_TEST_SELECTOR, a regexp, when it is set) from a timer
;; once the frame is up, copies every message to standard error and
;; exits with 0 when all tests passed, 1 when one did not, 2 when the run
;; itself failed.

;;; Code:

(require 'ert)

(defun vesk-gui-driver--echo (format-string &rest args)
  "Copy a message made of FORMAT-STRING and ARGS to standard error."
  (when format-string
    (princ (concat (apply #'format-message format-string args) "\n")
           #'external-debugging-output)))

(defun vesk-gui-driver--wait-for-frame ()
  "Wait until the selected frame is mapped, at most 120 seconds.
Only a fault takes that long, however loaded the machine."
  (let ((deadline (+ (float-time) 120)))
    (while (and (not (eq (frame-visible-p (selected-frame)) t))
                (< (float-time) deadline))
      (sit-for 0.05))))

(defun vesk-gui-driver-run ()
  "Run the tests of VESK_GUI_TEST_FILE and exit with their status."
  (let ((status 2))
    (condition-case err
        (progn
          (vesk-gui-driver--wait-for-frame)
          (load (getenv "VESK_GUI_TEST_FILE") nil t)
          (let ((stats (ert-run-tests-batch
                        (or (getenv "VESK_GUI_TEST_SELECTOR") t))))
            (setq status
                  (if (and (> (ert-stats-total stats) 0)
                           (zerop (ert-stats-completed-unexpected stats)))
                      0 1))))
      ;; `debug' keeps ERT's own debugger in charge of failing tests.
      ((debug error)
       (vesk-gui-driver--echo "vesk-gui-driver: %S" err)))
    (kill-emacs status)))

(advice-add 'message :before #'vesk-gui-driver--echo)
(setq inhibit-startup-screen t)
(run-with-timer 0.2 nil #'vesk-gui-driver-run)

;;; vesk-gui-driver.el ends here
