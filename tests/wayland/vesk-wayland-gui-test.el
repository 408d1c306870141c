;;; vesk-wayland-gui-test.el --- Surfaces of a pure-GTK Emacs on Wayland  -*- lexical-binding: t -*-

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
;; Surfaces over buffer windows of a pure-GTK Emacs on a headless Wayland
;; compositor, run by tests/gui/vesk-gui-driver.el inside
;; tests/with-wayland --pointer TOOL: screenshots taken with grim, the
;; pointer moved and clicked with TOOL (VESK_WAYLAND_POINTER).  Where the
;; frame sits on the screen is learnt from a click Emacs itself reads, so
;; the checks also prove the surface is placed from the frame's own
;; origin below GTK's bars.

;;; Code:

(require 'vesk-gui-support)

(defconst vesk-wayland-gui--scale
  (string-to-number (or (getenv "VESK_WAYLAND_SCALE") "1"))
  "Device pixels per logical pixel of the output: screenshots count
device pixels, the pointer and the frame logical ones.")

(defvar vesk-wayland-gui--origin nil
  "Screen position (X . Y) of frame pixel 0, 0, once learnt.")

(defun vesk-wayland-gui--pointer (&rest args)
  "Run the fake pointer with ARGS; it finishes before returning."
  (let ((tool (getenv "VESK_WAYLAND_POINTER")))
    (should tool)
    (should (zerop (apply #'call-process tool nil nil nil
                          (mapcar (lambda (a) (format "%s" a)) args))))))

(defun vesk-wayland-gui--read-click ()
  "The next mouse-1 press Emacs reads, waiting for it; nil when none came."
  (let (click)
    (vesk-gui--wait (lambda ()
                      (let ((ev (read-event nil nil 0.05)))
                        (when (and (consp ev) (eq (event-basic-type ev) 'mouse-1)
                                   (memq 'down (event-modifiers ev)))
                          (setq click ev)))))
    click))

(defun vesk-wayland-gui--click-frame-point (click)
  "Frame pixel (X . Y) of the press CLICK in a window's text area."
  (let* ((start (event-start click))
         (edges (window-inside-pixel-edges (posn-window start))))
    (cons (+ (nth 0 edges) (car (posn-x-y start)))
          (+ (nth 1 edges) (cdr (posn-x-y start))))))

(defun vesk-wayland-gui--frame-origin ()
  "Screen position (X . Y) of frame pixel 0, 0, from a click Emacs reads."
  (or vesk-wayland-gui--origin
      (let ((screen '(300 . 300)))
        (vesk-gui--known-window "*vesk-wayland-gui*")
        (discard-input)
        (vesk-wayland-gui--pointer "move" (car screen) (cdr screen) "click" 1)
        (let* ((click (vesk-wayland-gui--read-click))
               (point (and click (vesk-wayland-gui--click-frame-point click))))
          (should point)
          (setq vesk-wayland-gui--origin
                (cons (- (car screen) (car point)) (- (cdr screen) (cdr point))))))))

(defun vesk-wayland-gui--screen (frame-x frame-y)
  "Screen position (X . Y) of frame pixel FRAME-X, FRAME-Y."
  (let ((origin (vesk-wayland-gui--frame-origin)))
    (cons (+ (car origin) frame-x) (+ (cdr origin) frame-y))))

(defun vesk-wayland-gui--device-colours (points)
  "Colours at POINTS, in the output's device pixels, read from a grim
screenshot."
  (let ((shot (make-temp-file "vesk-shot" nil ".png")))
    (unwind-protect
        (progn
          (should (zerop (call-process "grim" nil nil nil shot)))
          (vesk-gui--pixels shot points))
      (delete-file shot))))

(defun vesk-wayland-gui--screen-colours (frame-points)
  "Colours at FRAME-POINTS, in frame pixels, read from a grim screenshot.
Each is the top-left device pixel of its frame pixel."
  (vesk-wayland-gui--device-colours
   (mapcar (lambda (p)
             (let ((at (vesk-wayland-gui--screen (car p) (cdr p))))
               (cons (* vesk-wayland-gui--scale (car at))
                     (* vesk-wayland-gui--scale (cdr at)))))
           frame-points)))

(defun vesk-wayland-gui--expect-screen (frame-points expected)
  "Assert that FRAME-POINTS show the colours EXPECTED, read until they do:
the render thread and the compositor finish on their own time."
  (let (seen)
    (vesk-gui--wait (lambda ()
                      (setq seen (vesk-wayland-gui--screen-colours frame-points))
                      (equal seen expected)))
    (should (equal seen expected))))

(defun vesk-wayland-gui--pointer-crop (frame-x frame-y &rest output)
  "What convert prints of the screen with the pointer, 32 by 32 frame
pixels around FRAME-X, FRAME-Y, given the OUTPUT arguments."
  (let ((at (vesk-wayland-gui--screen (- frame-x 16) (- frame-y 16)))
        (side (* 32 vesk-wayland-gui--scale))
        (shot (make-temp-file "vesk-shot" nil ".png"))
        (coding-system-for-read 'binary))
    (unwind-protect
        (with-temp-buffer
          (set-buffer-multibyte nil)
          (should (zerop (call-process "grim" nil nil nil "-c" shot)))
          (should (zerop (apply #'call-process "convert" nil t nil shot "-crop"
                                (format "%dx%d+%d+%d" side side
                                        (* vesk-wayland-gui--scale (car at))
                                        (* vesk-wayland-gui--scale (cdr at)))
                                "+repage" output)))
          (buffer-string))
      (delete-file shot))))

(defun vesk-wayland-gui--pointer-image (frame-x frame-y)
  "A signature of the screen with the pointer 32 by 32 around FRAME-X, FRAME-Y."
  (vesk-wayland-gui--pointer-crop frame-x frame-y "-format" "%#" "info:"))

(defun vesk-wayland-gui--pointer-sharp-p (frame-x frame-y)
  "Whether the screen 32 by 32 around FRAME-X, FRAME-Y, with the pointer,
has a frame pixel whose device pixels differ."
  (let* ((rgb (vesk-wayland-gui--pointer-crop frame-x frame-y "-depth" "8" "rgb:-"))
         (n vesk-wayland-gui--scale)
         (side (* 32 n))
         (pixel (lambda (row col)
                  (let ((i (* 3 (+ (* row side) col)))) (substring rgb i (+ i 3)))))
         sharp)
    (dotimes (row side)
      (dotimes (col side)
        (unless (equal (funcall pixel row col)
                       (funcall pixel (* n (/ row n)) (* n (/ col n))))
          (setq sharp t))))
    sharp))

(defvar vesk-wayland-gui--seen nil
  "Events polled from surfaces and not taken yet, oldest first.")

(defun vesk-wayland-gui--event (surface type)
  "Wait for an event of TYPE from SURFACE and take it; nil when none came.
Events polled meanwhile wait in `vesk-wayland-gui--seen'."
  (let (found)
    (vesk-gui--wait
     (lambda ()
       (setq vesk-wayland-gui--seen
             (append vesk-wayland-gui--seen (vesk--native-surface-poll-events surface)))
       (setq found (cl-find type vesk-wayland-gui--seen
                            :key (lambda (e) (plist-get e :type))))))
    (setq vesk-wayland-gui--seen (delq found vesk-wayland-gui--seen))
    found))

(defmacro vesk-wayland-gui--with-surface (&rest body)
  "Run BODY over a fresh window with a pixels surface `s' showing red and
green halves of 200 x 100, `edges' bound to the window's inside edges
and `x', `y' to 20 and 30 pixels into it; the frame's origin is learnt
and events polled before are forgotten first."
  (declare (indent 0))
  `(let* ((edges (vesk-gui--known-window "*vesk-wayland-gui*"))
          (x (+ (nth 0 edges) 20)) (y (+ (nth 1 edges) 30)))
     (vesk-wayland-gui--frame-origin)
     (setq vesk-wayland-gui--seen nil)
     (vesk-gui--with-surface s nil
       (vesk-gui--present s 200 100)
       ,@body)))

(ert-deftest vesk-wayland-gui-available ()
  "A pure-GTK frame on Wayland takes surfaces, and says it is Wayland.
Container surfaces are refused up front, with the reason."
  (should (eq (window-system) 'pgtk))
  (should (vesk--native-gpu-available-p))
  (should (eq (plist-get (vesk--native-platform-info) :display) 'wayland))
  (should-not (vesk--native-container-available-p))
  (should (string-match-p "no container" (vesk--native-last-failure))))

(ert-deftest vesk-wayland-gui-placed-and-clipped ()
  "A surface shows at its frame pixels, below GTK's bars; a clip (the
window scrolled partly out) crops it, and Emacs shows where it was cut."
  (vesk-wayland-gui--with-surface
    (vesk-gui--show s x y 200 100)
    (vesk-wayland-gui--expect-screen
     (list (cons (+ x 50) (+ y 50)) (cons (+ x 150) (+ y 50))
           (cons x y) (cons (+ x 199) (+ y 99))
           (cons (1- x) y) (cons (+ x 200) (+ y 99)) (cons (+ x 50) (+ y 100)))
     (list vesk-gui--red vesk-gui--green
           vesk-gui--red vesk-gui--green
           vesk-gui--emacs-bg vesk-gui--emacs-bg vesk-gui--emacs-bg))
    ;; Scrolled 40 pixels up past the window's top and cut at 120 wide:
    ;; what is left is the lower part of the left 120 pixels.
    (let ((top (nth 1 edges)))
      (vesk-gui--show s x (- top 40) 200 100
                      :clip (list x top 120 (- (nth 3 edges) top)))
      (vesk-wayland-gui--expect-screen
       (list (cons (+ x 50) (+ top 2)) (cons (+ x 110) (+ top 50))
             (cons (+ x 150) (+ top 30)) (cons (+ x 50) (+ top 65)))
       (list vesk-gui--red vesk-gui--green
             vesk-gui--emacs-bg vesk-gui--emacs-bg))
      (should-not (equal (car (vesk-wayland-gui--screen-colours
                               (list (cons (+ x 50) (- top 3)))))
                         vesk-gui--red)))))

(ert-deftest vesk-wayland-gui-device-pixels ()
  "A frame of the surface's size in device pixels shows unscaled: its
colour changes between the two device pixels of one frame pixel at
scale 2, where a buffer of frame pixels would change between two."
  (vesk-wayland-gui--with-surface
    (let* ((n vesk-wayland-gui--scale)
           (w (* 201 n)) (h (* 100 n)) (split (/ w 2))
           (at (vesk-wayland-gui--screen x y))
           (left (* n (car at))) (row (+ (* n (cdr at)) (/ h 2)))
           (points (list (cons (+ left split -1) row) (cons (+ left split) row)))
           (expected (list vesk-gui--red vesk-gui--green))
           seen)
      (vesk-gui--present s w h)
      (vesk-gui--show s x y 201 100)
      (vesk-gui--wait (lambda ()
                        (equal (setq seen (vesk-wayland-gui--device-colours points))
                               expected)))
      (should (equal seen expected)))))

(ert-deftest vesk-wayland-gui-hide-and-show ()
  "A hidden surface shows Emacs; shown again it shows its frame."
  (vesk-wayland-gui--with-surface
    (let ((inside (list (cons (+ x 50) (+ y 50)))))
      (vesk-gui--show s x y 200 100)
      (vesk-wayland-gui--expect-screen inside (list vesk-gui--red))
      (should (eq (vesk-gui--configure s x y 200 100 :visible nil) t))
      (vesk-gui--settle)
      (vesk-wayland-gui--expect-screen inside (list vesk-gui--emacs-bg))
      (vesk-gui--show s x y 200 100)
      (vesk-wayland-gui--expect-screen inside (list vesk-gui--red)))))

(ert-deftest vesk-wayland-gui-pointer ()
  "With input on, a click on the surface arrives as its event in frame
pixels from the surface's corner, and the surface's cursor shows; with
input off the click falls through to Emacs."
  (vesk-wayland-gui--with-surface
    (vesk-gui--show s x y 200 100 :input t)
    (let ((at (vesk-wayland-gui--screen (+ x 50) (+ y 30))))
      (vesk-wayland-gui--pointer "move" (car at) (cdr at) "click" 1))
    (let ((down (vesk-wayland-gui--event s 'pointer-down)))
      (should down)
      (should (equal (list (plist-get down :x) (plist-get down :y) (plist-get down :code))
                     '(50.0 30.0 1))))
    (should (vesk-wayland-gui--event s 'pointer-up))
    (let ((enter (vesk-wayland-gui--event s 'pointer-enter)))
      (should (equal (list (plist-get enter :x) (plist-get enter :y)) '(50.0 30.0))))
    (vesk-wayland-gui--pointer "click" 5)
    ;; The wheel turns where the pointer is.
    (let ((wheel (vesk-wayland-gui--event s 'wheel)))
      (should (equal (list (plist-get wheel :dy) (plist-get wheel :x) (plist-get wheel :y)
                           (plist-get wheel :frame-x) (plist-get wheel :frame-y))
                     (list -1.0 50.0 30.0 (float (+ x 50)) (float (+ y 30))))))
    ;; The surface's cursor shows while the pointer is over it.
    (let ((arrow (vesk-wayland-gui--pointer-image (+ x 50) (+ y 30))))
      (should (eq (vesk--native-surface-set-cursor s 'text) t))
      (should (vesk-gui--wait (lambda ()
                                (not (equal (vesk-wayland-gui--pointer-image (+ x 50) (+ y 30))
                                            arrow)))))
      ;; Drawn at the output's scale, not magnified from frame pixels.
      (when (> vesk-wayland-gui--scale 1)
        (should (vesk-gui--wait (lambda () (vesk-wayland-gui--pointer-sharp-p (+ x 50) (+ y 30))))))
      (should (eq (vesk--native-surface-set-cursor s nil) t))
      (should (vesk-gui--wait (lambda ()
                                (equal (vesk-wayland-gui--pointer-image (+ x 50) (+ y 30))
                                       arrow)))))
    ;; Input off: the same click reaches Emacs at that frame pixel.
    (vesk-gui--show s x y 200 100)
    (discard-input)
    (let ((at (vesk-wayland-gui--screen (+ x 60) (+ y 40))))
      (vesk-wayland-gui--pointer "move" (car at) (cdr at) "click" 1))
    (let ((click (vesk-wayland-gui--read-click)))
      (should click)
      (should (equal (vesk-wayland-gui--click-frame-point click)
                     (cons (+ x 60) (+ y 40)))))
    (should-not (cl-find 'pointer-down
                         (append vesk-wayland-gui--seen
                                 (vesk--native-surface-poll-events s))
                         :key (lambda (e) (plist-get e :type))))))

(ert-deftest vesk-wayland-gui-pointer-modifiers ()
  "A click on the surface carries the modifiers held on the keyboard:
none, then Shift while a virtual keyboard holds it."
  (vesk-wayland-gui--with-surface
    (vesk-gui--show s x y 200 100 :input t)
    (let ((at (vesk-wayland-gui--screen (+ x 50) (+ y 30))))
      (vesk-wayland-gui--pointer "move" (car at) (cdr at) "click" 1))
    (should (eql (plist-get (vesk-wayland-gui--event s 'pointer-down) :modifiers) 0))
    ;; The compositor passes the press on at its own time: click until a
    ;; press shows Shift.  wtype holds it for longer than the wait.
    (let ((shift (apply #'start-process "vesk-shift" nil "wtype" "-M" "shift"
                        (apply #'append (make-list 40 '("-s" "4000000"))))))
      (unwind-protect
          (should (vesk-gui--wait
                   (lambda ()
                     (vesk-wayland-gui--pointer "click" 1)
                     (eql (plist-get (vesk-wayland-gui--event s 'pointer-down) :modifiers)
                          1))))
        (delete-process shift)
        (call-process "wtype" nil nil nil "-m" "shift")))))

(ert-deftest vesk-wayland-gui-input-region ()
  "Only the visible part takes clicks: one in a hole or past the clip
reaches Emacs, one beside them reaches the surface."
  (vesk-wayland-gui--with-surface
    (vesk-gui--show s x y 200 100 :input t :clip (list x y 150 100)
                    :holes '((60 10 40 40)))
    (pcase-dolist (`(,dx ,dy ,surface) '((80 30 nil) (170 30 nil) (20 30 t) (80 70 t)))
      (discard-input)
      (let ((at (vesk-wayland-gui--screen (+ x dx) (+ y dy))))
        (vesk-wayland-gui--pointer "move" (car at) (cdr at) "click" 1))
      (if surface
          (let ((down (vesk-wayland-gui--event s 'pointer-down)))
            (should (equal (list (plist-get down :x) (plist-get down :y))
                           (list (float dx) (float dy)))))
        (let ((click (vesk-wayland-gui--read-click)))
          (should click)
          (should (equal (vesk-wayland-gui--click-frame-point click)
                         (cons (+ x dx) (+ y dy)))))))))

(ert-deftest vesk-wayland-gui-exit-with-live-surfaces ()
  "A pure-GTK Emacs that exits while its surfaces render exits cleanly."
  (let ((status
         (vesk-gui--child-emacs
          '(run-with-timer
            0.1 nil
            (lambda ()
              (require 'vesk-core)
              (let ((deadline (+ (float-time) 120)))
                (while (and (not (eq (frame-visible-p (selected-frame)) t))
                            (< (float-time) deadline))
                  (sit-for 0.05))
                (unless (vesk--native-gpu-available-p)
                  (kill-emacs 3))
                (let ((s (vesk--native-surface-create "pixels" nil 1.0 0 0 0 0 1 200)))
                  (vesk--native-surface-call s 'present (make-string 16 ?a) 2 2 1)
                  (vesk--native-surface-configure
                   s (frame-parameter nil 'window-id) nil 0 0
                   (frame-pixel-width) (frame-pixel-height) nil
                   10 10 50 50 0 0 0 0 t nil 1.0 0 0 1 0 1 200)
                  (while (and (< (vesk--native-surface-frame-count s) 3)
                              (< (float-time) deadline))
                    (sit-for 0.05))
                  (kill-emacs 7))))))))
    (should (eql status 7))))

(provide 'vesk-wayland-gui-test)
;;; vesk-wayland-gui-test.el ends here
