;;; text.el --- Measure text with vesk and with Emacs, side by side  -*- lexical-binding: t -*-

;;; Commentary:
;; Run in a GUI Emacs: measures the same 10k strings with
;; `vesk--native-measure-text' and with `window-text-pixel-size' on a
;; buffer holding the string, and prints microseconds per string.

;;; Code:

(require 'vesk-core)

(defun vesk-bench-text (count)
  "Measure COUNT strings both ways and print the timings."
  (let ((strings (mapcar (lambda (i) (format "measured string number %d" i))
                         (number-sequence 1 count)))
        (buffer (get-buffer-create " *vesk-bench-text*")))
    (switch-to-buffer buffer)
    (redisplay t)
    (let ((t0 (float-time)))
      (dolist (s strings)
        (vesk--native-measure-text s 13 "monospace"))
      (let ((vesk-us (/ (* 1e6 (- (float-time) t0)) count))
            (t1 (float-time)))
        (dolist (s strings)
          (erase-buffer)
          (insert s)
          (window-text-pixel-size nil (point-min) (point-max)))
        (princ (format "vesk-measure-us %.2f\nemacs-measure-us %.2f\n"
                       vesk-us (/ (* 1e6 (- (float-time) t1)) count))
               #'external-debugging-output)))))

;;; text.el ends here
