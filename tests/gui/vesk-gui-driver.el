;;; vesk-gui-driver.el --- Run an ERT file inside a GUI Emacs  -*- lexical-binding: t -*-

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
