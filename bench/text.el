;;; text.el --- Measure text with vesk and with Emacs, side by side  -*- lexical-binding: t -*-

;;; Commentary:
;; Measures the same strings with `vesk--native-measure-text' and with
;; `window-text-pixel-size' on a buffer holding the string, alternating
;; the two five times, and prints the median microseconds per string.

;;; Code:

(require 'bench-support)

(defun vesk-bench-text (count)
  "Measure COUNT strings both ways, five times each, and print the medians."
  (let ((strings (mapcar (lambda (i) (format "measured string number %d" i))
                         (number-sequence 1 count)))
        (buffer (get-buffer-create " *vesk-bench-text*"))
        (vesk nil) (emacs nil))
    (switch-to-buffer buffer)
    (redisplay t)
    (dotimes (_ 5)
      (let ((t0 (float-time)))
        (dolist (s strings)
          (vesk--native-measure-text s 13 "monospace"))
        (push (/ (* 1e6 (- (float-time) t0)) count) vesk))
      (let ((t0 (float-time)))
        (dolist (s strings)
          (erase-buffer)
          (insert s)
          (window-text-pixel-size nil (point-min) (point-max)))
        (push (/ (* 1e6 (- (float-time) t0)) count) emacs)))
    (vesk-bench-emit "measure-vesk-us" (vesk-bench-median vesk))
    (vesk-bench-emit "measure-emacs-us" (vesk-bench-median emacs))))

(provide 'text)
;;; text.el ends here
