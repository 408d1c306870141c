;;; vesk-gui-support.el --- Helpers for GUI surface tests  -*- lexical-binding: t -*-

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
;; Placing surfaces over the selected window, waiting for frames, and
;; reading the X screen back: screenshots with ImageMagick, window trees
;; with xwininfo.

;;; Code:

(require 'ert)
(require 'cl-lib)
(require 'vesk-core)

(defconst vesk-gui--patience 120
  "Seconds a test waits for what must happen.
Far past any loaded machine's delay, so only a fault ever waits this long.")

(defun vesk-gui--frame-origin (&optional frame)
  "Absolute screen origin (X . Y) of FRAME's drawing area."
  (with-temp-buffer
    (should (zerop (call-process "xwininfo" nil t nil "-id"
                                 (frame-parameter frame 'window-id))))
    (goto-char (point-min))
    (re-search-forward "Absolute upper-left X: +\\(-?[0-9]+\\)")
    (let ((x (string-to-number (match-string 1))))
      (re-search-forward "Absolute upper-left Y: +\\(-?[0-9]+\\)")
      (cons x (string-to-number (match-string 1))))))

(defun vesk-gui--screenshot ()
  "A screenshot of the whole screen as a PNG file name; the caller deletes it."
  (let ((shot (make-temp-file "vesk-shot" nil ".png")))
    (should (zerop (call-process "import" nil nil nil "-window" "root" shot)))
    shot))

(defun vesk-gui--pixels (shot points)
  "Colours (R G B) at the screen POINTS ((X . Y) ...) of the PNG SHOT."
  (mapcar
   (lambda (p)
     (with-temp-buffer
       (call-process "convert" nil t nil shot "-crop"
                     (format "1x1+%d+%d" (car p) (cdr p)) "-depth" "8" "txt:-")
       (goto-char (point-min))
       (re-search-forward "(\\([0-9]+\\),\\([0-9]+\\),\\([0-9]+\\)")
       (mapcar (lambda (i) (string-to-number (match-string i))) '(1 2 3))))
   points))

(defun vesk-gui--screen-colours (frame-points &optional frame)
  "Colours at FRAME-POINTS, given in FRAME's pixels, read from a screenshot."
  (let* ((origin (vesk-gui--frame-origin frame))
         (shot (vesk-gui--screenshot)))
    (unwind-protect
        (vesk-gui--pixels shot (mapcar (lambda (p) (cons (+ (car origin) (car p))
                                                         (+ (cdr origin) (cdr p))))
                                       frame-points))
      (delete-file shot))))

(defun vesk-gui--expect-screen (frame-points expected &optional frame)
  "Assert that FRAME-POINTS show the colours EXPECTED on screen.
The screen is read again until it shows them, since the render threads
and the X server finish on their own time."
  (let (seen)
    (vesk-gui--wait (lambda ()
                      (setq seen (vesk-gui--screen-colours frame-points frame))
                      (equal seen expected)))
    (should (equal seen expected))))

(defun vesk-gui--surface-windows ()
  "How many surface windows exist on the display."
  (with-temp-buffer
    (call-process "xwininfo" nil t nil "-root" "-tree")
    (goto-char (point-min))
    (let ((n 0))
      (while (re-search-forward "^ *0x[0-9a-f]+ .*\"VeskNativeSurface\"" nil t)
        (setq n (1+ n)))
      n)))

(cl-defun vesk-gui--configure (surface x y w h &key (visible t) clip
                                       (radius 0) holes input continuous (fps 60)
                                       (frame (selected-frame)))
  "Place SURFACE at X Y W H frame pixels of FRAME.
CLIP is (X Y W H) or nil; HOLES a list of (X Y W H); INPUT turns input on."
  (apply #'vesk--native-surface-configure
         surface (frame-parameter frame 'window-id) (frame-parameter frame 'name)
         0 0 (frame-pixel-width frame) (frame-pixel-height frame) nil
         x y w h
         (or (nth 0 clip) 0) (or (nth 1 clip) 0) (or (nth 2 clip) 0) (or (nth 3 clip) 0)
         visible nil 1.0 radius 0 (if input 1 0) 0 (if continuous 1 0) fps
         0 0 0 1
         (list holes)))

(defconst vesk-gui--emacs-bg '(#x33 #x66 #x99)
  "Background Emacs draws under the surfaces (`vesk-gui--known-window').")
(defconst vesk-gui--red '(255 0 0))
(defconst vesk-gui--green '(0 255 0))

(defmacro vesk-gui--with-surface (var args &rest body)
  "Bind VAR to a pixels surface made with ARGS, run BODY, destroy it."
  (declare (indent 2))
  `(let ((,var (apply #'vesk--native-surface-create "pixels" ,args)))
     (should (user-ptrp ,var))
     (unwind-protect (progn ,@body)
       (vesk--native-surface-destroy ,var))))

(defun vesk-gui--present (surface w h)
  "Present a red-left, green-right frame of W x H on SURFACE."
  (should (equal (vesk--native-surface-call
                  surface 'present
                  (vesk-gui--halves w h vesk-gui--red vesk-gui--green)
                  w h 1)
                 '(t . t))))

(defun vesk-gui--show (surface x y w h &rest keys)
  "Configure SURFACE at X Y W H with KEYS, wait for its frame and settle."
  (let ((frames (vesk--native-surface-frame-count surface)))
    (should (eq (apply #'vesk-gui--configure surface x y w h keys) t))
    (vesk-gui--wait-frames surface (1+ frames))
    (vesk-gui--settle)))

(defun vesk-gui--child-emacs (form)
  "Run FORM in a new Emacs like this one that finds the module; answer its
exit status."
  (call-process (expand-file-name invocation-name invocation-directory) nil nil nil
                "-Q" "-L" (file-name-directory (locate-library "vesk-core"))
                "--eval" (prin1-to-string form)))

(defun vesk-gui--wait (predicate &optional seconds)
  "Wait until PREDICATE answers non-nil, at most SECONDS.
SECONDS defaults to `vesk-gui--patience'.  Process output (the event
channel among it) is read meanwhile; pending keyboard or mouse input does
not cut the wait short, as it would `sit-for'."
  (let ((deadline (+ (float-time) (or seconds vesk-gui--patience))))
    (while (and (not (funcall predicate)) (< (float-time) deadline))
      (accept-process-output nil 0.02))
    (funcall predicate)))

(defun vesk-gui--wait-frames (surface count)
  "Wait until SURFACE has presented at least COUNT frames."
  (should (vesk-gui--wait (lambda () (>= (vesk--native-surface-frame-count surface) count)))))

(defun vesk-gui--settle ()
  "Let X and the render threads finish what they were asked."
  (redisplay t)
  (sleep-for 0.15)
  (redisplay t))

(defun vesk-gui--known-window (name)
  "Show the buffer NAME, with a known background, in the only window.
Answer the window's inside edges."
  (with-current-buffer (get-buffer-create name)
    (unless (local-variable-p 'face-remapping-alist)
      (face-remap-add-relative 'default :background "#336699"))
    (switch-to-buffer (current-buffer)))
  (delete-other-windows)
  (vesk-gui--settle)
  (window-inside-pixel-edges))

(defun vesk-gui--halves (w h left right)
  "RGBA bytes of W x H pixels, the left half LEFT and the right RIGHT (R G B)."
  (let ((bytes (make-string (* w h 4) 0))
        (i 0))
    (dotimes (_ h)
      (dotimes (x w)
        (let ((c (if (< x (/ w 2)) left right)))
          (aset bytes i (nth 0 c))
          (aset bytes (+ i 1) (nth 1 c))
          (aset bytes (+ i 2) (nth 2 c))
          (aset bytes (+ i 3) 255)
          (setq i (+ i 4)))))
    bytes))

(defun vesk-gui--write-ppm (dir name r g b)
  "Write a 4x4 binary PPM of colour R G B named NAME in DIR; answer its name."
  (let ((file (expand-file-name name dir))
        (coding-system-for-write 'binary))
    (with-temp-file file
      (set-buffer-multibyte nil)
      (insert "P6\n4 4\n255\n")
      (dotimes (_ 16) (insert (unibyte-string r g b))))
    file))

(provide 'vesk-gui-support)
;;; vesk-gui-support.el ends here
