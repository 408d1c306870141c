;;; present.el --- Time full-frame presents from Lisp to the screen  -*- lexical-binding: t -*-

;;; Commentary:
;; Run in a GUI Emacs: presents 1920x1080 RGBA frames to a pixels surface,
;; each timed from the Lisp call until the render thread has presented it,
;; and prints the median and mean per frame in microseconds.

;;; Code:

(require 'vesk-core)

(defun vesk-bench--frame (w h shade)
  "A W x H RGBA frame of one grey SHADE, as the unibyte string a caller
would hand over."
  (encode-coding-string (make-string (* w h 4) shade) 'latin-1))

(defun vesk-bench-present (count)
  "Present COUNT frames and print the timings, then exit."
  (let* ((w 1920) (h 1080)
         (frames (vector (vesk-bench--frame w h 40) (vesk-bench--frame w h 200)))
         (s (vesk--native-surface-create "pixels"))
         (times nil)
         (call-times nil))
    (vesk--native-surface-configure
     s (frame-parameter nil 'window-id) nil 0 0
     (frame-pixel-width) (frame-pixel-height) nil 0 0 w h 0 0 0 0 t)
    (dotimes (i (+ count 5))
      (let ((before (vesk--native-surface-frame-count s))
            (t0 (float-time)))
        (vesk--native-surface-call s 'present (aref frames (% i 2)) w h 1)
        (when (>= i 5)
          (push (* 1e6 (- (float-time) t0)) call-times))
        (while (<= (vesk--native-surface-frame-count s) before)
          (accept-process-output nil 0.0005))
        ;; The first frames warm caches and size the drawable.
        (when (>= i 5)
          (push (* 1e6 (- (float-time) t0)) times))))
    (vesk--native-surface-destroy s)
    (setq times (sort times #'<)
          call-times (sort call-times #'<))
    (princ (format "present-median-us %.0f\npresent-mean-us %.0f\ncall-median-us %.0f\n"
                   (nth (/ (length times) 2) times)
                   (/ (apply #'+ times) (length times))
                   (nth (/ (length call-times) 2) call-times))
           #'external-debugging-output)))

;;; present.el ends here
