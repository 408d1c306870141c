;;; vesk-surface-gui-test.el --- Pixels surfaces over a real Emacs frame  -*- lexical-binding: t -*-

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
;; Surfaces laid over the selected window of a GUI Emacs on Xvfb, checked
;; both by reading them back and by screenshots of the X screen: inside
;; the surface its pixels, outside it Emacs's own drawing.

;;; Code:

(require 'vesk-gui-support)

(defun vesk-surface-gui--setup ()
  "One window showing a buffer with a known background; answer its inside edges."
  (vesk-gui--known-window "*vesk-surface-gui*"))

(ert-deftest vesk-surface-gui-available ()
  "A GUI frame on X offers both kinds of surface."
  (should (vesk--native-gpu-available-p))
  (should (vesk--native-container-available-p)))

(ert-deftest vesk-surface-gui-present-grab-and-screen ()
  "Presented pixels come back from grab and show on screen inside the surface only."
  (let* ((edges (vesk-surface-gui--setup))
         (x (+ (nth 0 edges) 20)) (y (+ (nth 1 edges) 30)))
    (vesk-gui--with-surface s nil
      (vesk-gui--present s 200 100)
      (vesk-gui--show s x y 200 100)
      (let ((rgba (vesk--native-surface-grab-rgba s 200 100)))
        (should (= (length rgba) (* 200 100 4)))
        (should (equal (append (substring rgba 0 4) nil) '(255 0 0 255)))
        (should (equal (append (substring rgba -4) nil) '(0 255 0 255))))
      (let ((tiff (vesk--native-surface-snapshot-tiff s 200 100)))
        (should (= (length tiff) (+ 152 (* 200 100 3)))))
      (vesk-gui--expect-screen
                      (list (cons (+ x 50) (+ y 50)) (cons (+ x 150) (+ y 50))
                            (cons (- x 5) (+ y 50)) (cons (+ x 50) (+ y 105)))
                     (list vesk-gui--red vesk-gui--green
                           vesk-gui--emacs-bg vesk-gui--emacs-bg))
      ;; Moved and resized, the surface is where configure put it and the
      ;; old place shows Emacs again.
      (vesk-gui--show s (+ x 100) (+ y 60) 300 150)
      (vesk-gui--expect-screen
                      (list (cons (+ x 150) (+ y 100)) (cons (+ x 350) (+ y 100))
                            (cons (+ x 50) (+ y 50)))
                     (list vesk-gui--red vesk-gui--green
                           vesk-gui--emacs-bg)))))

(ert-deftest vesk-surface-gui-clip-hole-corners ()
  "A clip, a hole and rounded corners let Emacs show through."
  (let* ((edges (vesk-surface-gui--setup))
         (x (+ (nth 0 edges) 20)) (y (+ (nth 1 edges) 30)))
    (vesk-gui--with-surface s nil
      (vesk-gui--present s 200 100)
      ;; The clip keeps only the left 120 pixels; a hole of 20x20 sits 10
      ;; pixels into the visible part.
      (vesk-gui--show s x y 200 100 :clip (list x y 120 100)
                      :holes '((10 10 20 20)))
      (vesk-gui--expect-screen
                      (list (cons (+ x 60) (+ y 50)) (cons (+ x 150) (+ y 50))
                            (cons (+ x 20) (+ y 20)) (cons (+ x 40) (+ y 40)))
                     (list vesk-gui--red vesk-gui--emacs-bg
                           vesk-gui--emacs-bg vesk-gui--red))
      (vesk-gui--show s x y 200 100 :radius 20)
      (vesk-gui--expect-screen
                      (list (cons (+ x 1) (+ y 1)) (cons (+ x 198) (+ y 98))
                            (cons (+ x 20) (+ y 50)))
                     (list vesk-gui--emacs-bg vesk-gui--emacs-bg
                           vesk-gui--red)))))

(ert-deftest vesk-surface-gui-hide-show ()
  "Hidden surfaces show Emacs; shown again they show their frame; a clip that
leaves less than a pixel hides too, and configure still answers t."
  (let* ((edges (vesk-surface-gui--setup))
         (x (+ (nth 0 edges) 20)) (y (+ (nth 1 edges) 30))
         (inside (list (cons (+ x 50) (+ y 50)))))
    (vesk-gui--with-surface s nil
      (vesk-gui--present s 200 100)
      (vesk-gui--show s x y 200 100)
      (should (eq (vesk-gui--configure s x y 200 100 :visible nil) t))
      (vesk-gui--settle)
      (vesk-gui--expect-screen inside (list vesk-gui--emacs-bg))
      (vesk-gui--show s x y 200 100)
      (vesk-gui--expect-screen inside (list vesk-gui--red))
      (should (eq (vesk-gui--configure s x y 200 100 :clip (list (+ x 500) y 10 10)) t))
      (vesk-gui--settle)
      (vesk-gui--expect-screen inside (list vesk-gui--emacs-bg)))))

(ert-deftest vesk-surface-gui-uncovered-by-a-child-frame ()
  "An on-demand surface shows its pixels again once a child frame over it goes."
  (let* ((edges (vesk-surface-gui--setup))
         (x (+ (nth 0 edges) 20)) (y (+ (nth 1 edges) 30))
         (inside (list (cons (+ x 50) (+ y 50))))
         (cover (get-buffer-create " *vesk-cover*"))
         child)
    (vesk-gui--with-surface s nil
      (vesk-gui--present s 200 100)
      (vesk-gui--show s x y 200 100)
      (vesk-gui--expect-screen inside (list vesk-gui--red))
      (unwind-protect
          (progn
            (setq child (make-frame `((parent-frame . ,(selected-frame))
                                      (left . ,(+ x 20)) (top . ,(+ y 20))
                                      (width . 20) (height . 6) (minibuffer . nil)
                                      (background-color . "white"))))
            (set-window-buffer (frame-root-window child) cover)
            (should (vesk-gui--wait (lambda () (eq (frame-visible-p child) t))))
            (redisplay t)
            ;; The child frame is drawn over the surface.
            (should (vesk-gui--wait
                     (lambda () (not (equal (vesk-gui--screen-colours inside)
                                            (list vesk-gui--red)))))))
        (when (frame-live-p child)
          (delete-frame child))
        (kill-buffer cover))
      (redisplay t)
      (vesk-gui--expect-screen inside (list vesk-gui--red)))))

(ert-deftest vesk-surface-gui-continuous-counts-frames ()
  "In continuous mode the surface keeps presenting while visible."
  (let ((edges (vesk-surface-gui--setup)))
    (vesk-gui--with-surface s (list nil 1.0 0 0 0 0 1 100)
      (vesk-gui--present s 20 20)
      (vesk-gui--show s (nth 0 edges) (nth 1 edges) 50 50 :continuous t :fps 100)
      (let ((start (vesk--native-surface-frame-count s)))
        ;; The pixels provider only asks for a frame when one is new, so
        ;; keep presenting; a loose bound, never a rate.
        (dotimes (_ 20)
          (vesk-gui--present s 20 20)
          (sleep-for 0.03))
        (should (vesk-gui--wait (lambda () (>= (vesk--native-surface-frame-count s)
                                               (+ start 3)))))))))

(ert-deftest vesk-surface-gui-destroy-and-dead-handles ()
  "Destroying twice answers t; a dead handle answers as documented."
  (let ((s (vesk--native-surface-create "pixels")))
    (should (user-ptrp s))
    (should (= (vesk-gui--surface-windows) 1))
    (should (eq (vesk--native-surface-destroy s) t))
    (should (eq (vesk--native-surface-destroy s) t))
    (should (= (vesk-gui--surface-windows) 0))
    (should-not (vesk-gui--configure s 0 0 10 10))
    (should-not (vesk--native-surface-set-provider s "pixels"))
    (should (equal (vesk--native-surface-call s 'present "" 1 1 1)
                   '(nil . "Provider does not support vesk-call")))
    (should-not (vesk--native-surface-invalidate s))
    (should-not (vesk--native-surface-poll-events s))
    (should-not (vesk--native-surface-grab-rgba s 1 1))
    (should-not (vesk--native-surface-snapshot-tiff s 1 1))
    (should (eql (vesk--native-surface-frame-count s) 0))
    (should-not (vesk--native-surface-set-cursor s 'hand))))

(ert-deftest vesk-surface-gui-bad-input ()
  "Out-of-range sizes, bad provider names and bad pixel data answer plainly."
  (vesk-surface-gui--setup)
  (vesk-gui--with-surface s nil
    (dolist (size '((0 1) (1 0) (4097 1) (1 4097)))
      (should-not (vesk--native-surface-grab-rgba s (car size) (cadr size)))
      (should-not (vesk--native-surface-snapshot-tiff s (car size) (cadr size))))
    (should-not (vesk--native-surface-set-provider s "no-such-provider"))
    (should (equal (vesk--native-surface-call s 'present (make-string 15 ?a) 2 2 1)
                   '(nil . "Invalid pixel buffer dimensions or byte length")))
    (should (equal (vesk--native-surface-call s 'present-file "/nonexistent/x.raw" 2 2 1)
                   '(t)))
    (should (equal (vesk--native-surface-call s 'present-file "/nonexistent/x.raw" 2 9000 1)
                   '(nil . "Invalid pixel buffer dimensions")))
    (should (equal (vesk--native-surface-call s 'clear)
                   '(nil . "Unknown pixels method: clear")))
    (should (eq (vesk--native-surface-set-cursor s 'pointer) t))
    (should-error (vesk--native-surface-grab-rgba s 1.5 2) :type 'wrong-type-argument)))

(ert-deftest vesk-surface-gui-provider-swap-keeps-the-frame ()
  "Swapping in a fresh provider starts it without a frame; presenting works again."
  (let* ((edges (vesk-surface-gui--setup))
         (x (+ (nth 0 edges) 20)) (y (+ (nth 1 edges) 30)))
    (vesk-gui--with-surface s nil
      (vesk-gui--present s 100 50)
      (vesk-gui--show s x y 100 50)
      (should (eq (vesk--native-surface-set-provider s "pixels" "options") t))
      (vesk-gui--present s 100 50)
      (vesk-gui--wait-frames s 2)
      (let ((rgba (vesk--native-surface-grab-rgba s 100 50)))
        (should (equal (append (substring rgba 0 4) nil) '(255 0 0 255)))))))

(ert-deftest vesk-surface-gui-collected-handle-tears-down ()
  "A surface whose handle Emacs collects loses its window."
  (vesk-surface-gui--setup)
  (let ((before (vesk-gui--surface-windows)))
    (vesk--native-surface-create "pixels")
    (should (= (vesk-gui--surface-windows) (1+ before)))
    (garbage-collect)
    (should (vesk-gui--wait (lambda () (= (vesk-gui--surface-windows) before))))))

(ert-deftest vesk-surface-gui-twenty-surfaces ()
  "Twenty surfaces at once each show their own frame."
  (let* ((edges (vesk-surface-gui--setup))
         (surfaces (cl-loop repeat 20 collect (vesk--native-surface-create "pixels"))))
    (unwind-protect
        (progn
          (should (cl-every #'user-ptrp surfaces))
          (cl-loop for s in surfaces for i from 0
                   do (vesk-gui--present s 20 20)
                   (vesk-gui--show s (+ (nth 0 edges) (* 25 (% i 10)))
                                           (+ (nth 1 edges) (* 25 (/ i 10))) 20 20))
          (should (= (vesk-gui--surface-windows) 20))
          (dolist (s surfaces)
            (should (equal (append (substring (vesk--native-surface-grab-rgba s 2 2) 0 4) nil)
                           '(255 0 0 255)))))
      (mapc #'vesk--native-surface-destroy surfaces))
    (should (= (vesk-gui--surface-windows) 0))))

(ert-deftest vesk-surface-gui-frame-deleted-under-surface ()
  "Deleting the frame under a live surface crashes nothing; the surface stops."
  (let* ((frame (make-frame '((width . 60) (height . 20))))
         (window-id (frame-parameter frame 'window-id))
         (s nil))
    (vesk-gui--wait (lambda () (eq (frame-visible-p frame) t)))
    (setq s (vesk--native-surface-create "pixels"))
    (should (user-ptrp s))
    (vesk-gui--present s 20 20)
    (should (eq (vesk-gui--configure s 10 10 40 40 :frame frame) t))
    (delete-frame frame)
    (vesk-gui--settle)
    ;; The frame's window is gone: its hint no longer names a window.
    (should-not (vesk--native-surface-configure
                 s window-id nil 0 0 0 0 nil
                 10 10 40 40 0 0 0 0 t))
    (should (equal (vesk--native-surface-call s 'present (make-string 16 ?a) 2 2 1)
                   '(t . t)))
    (should (eq (vesk--native-surface-destroy s) t))))

(ert-deftest vesk-surface-gui-exit-with-live-surfaces ()
  "An Emacs that exits while surfaces render exits cleanly with status 0."
  (let ((status
         (vesk-gui--child-emacs
          '(progn
             (require 'vesk-core)
             (sit-for 0.3)
             (let ((s (vesk--native-surface-create "pixels" nil 1.0 0 0 0 0 1 200)))
               (vesk--native-surface-call s 'present (make-string 16 ?a) 2 2 1)
               (vesk--native-surface-configure
                s (frame-parameter nil 'window-id) nil 0 0
                (frame-pixel-width) (frame-pixel-height) nil
                10 10 50 50 0 0 0 0 t nil 1.0 0 0 0 0 1 200)
               (vesk--native-surface-create "pixels")
               (sit-for 0.3)
               (kill-emacs 0))))))
    (should (eql status 0))))

(provide 'vesk-surface-gui-test)
;;; vesk-surface-gui-test.el ends here
