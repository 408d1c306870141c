;;; vesk-input-gui-test.el --- Input on surfaces reaches Lisp  -*- lexical-binding: t -*-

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
;; Pointer, wheel and key input made with xdotool on surfaces of a GUI
;; Emacs on Xvfb.  Events reach the tests only through the event channel:
;; a pipe process whose filter polls the surfaces when the module writes
;; its byte.

;;; Code:

(require 'vesk-gui-support)

(defvar vesk-input--surfaces nil "Surfaces the filter polls.")
(defvar vesk-input--events nil "Events the filter received, oldest first.")
(defvar vesk-input--bytes 0 "Bytes the channel delivered.")
(defvar vesk-input--poll t "Whether the filter polls; nil only counts bytes.")
(defvar vesk-input--process nil)

(defun vesk-input--filter (_process output)
  "Count the channel's OUTPUT and poll every surface under test."
  (setq vesk-input--bytes (+ vesk-input--bytes (length output)))
  (when vesk-input--poll
    ;; One byte announces any number of events; a poll hands over at most 64.
    (dolist (s vesk-input--surfaces)
      (let (batch)
        (while (setq batch (vesk--native-surface-poll-events s))
          (setq vesk-input--events (append vesk-input--events batch)))))))

(defun vesk-input--reset ()
  "Set up the channel, park the pointer away from the tests' surfaces and
forget events so far.  A move to where the pointer already is makes no event.
Setting the channel again re-arms it: a byte that came after the last test
destroyed its surface found nothing to poll."
  (unless (process-live-p vesk-input--process)
    (setq vesk-input--process (make-pipe-process :name "vesk-input" :noquery t
                                                 :filter #'vesk-input--filter)))
  (should (eq (vesk--native-set-event-channel vesk-input--process) t))
  (should (zerop (call-process "xdotool" nil nil nil "mousemove" "0" "0")))
  (setq vesk-input--events nil vesk-input--bytes 0 vesk-input--poll t))

(defun vesk-input--xdotool (&rest args)
  "Run xdotool with ARGS, which it finishes before returning."
  (should (zerop (apply #'call-process "xdotool" nil nil nil
                        (mapcar (lambda (a) (if (numberp a) (number-to-string a) a))
                                args)))))

(defun vesk-input--screen (frame-x frame-y)
  "Screen coordinates (X Y) of frame pixel FRAME-X, FRAME-Y."
  (let ((origin (vesk-gui--frame-origin)))
    (list (+ (car origin) frame-x) (+ (cdr origin) frame-y))))

(defun vesk-input--events-of (types count)
  "Wait for COUNT events whose :type is in TYPES; answer them."
  (let (seen)
    (vesk-gui--wait (lambda ()
                      (setq seen (cl-remove-if-not (lambda (e) (memq (plist-get e :type) types))
                                                   vesk-input--events))
                      (>= (length seen) count)))
    seen))

(defmacro vesk-input--with-surface (var args &rest body)
  "Bind VAR to a pixels surface made with ARGS and polled by the filter."
  (declare (indent 2))
  `(let ((,var (apply #'vesk--native-surface-create "pixels" ,args)))
     (should (user-ptrp ,var))
     (push ,var vesk-input--surfaces)
     (unwind-protect (progn ,@body)
       (setq vesk-input--surfaces (delq ,var vesk-input--surfaces))
       (vesk--native-surface-destroy ,var))))

(defun vesk-input--place (surface x y w h &optional frame-size)
  "Show SURFACE at X Y W H; FRAME-SIZE (W . H) stands for the frame's size."
  (vesk--native-surface-call surface 'present (make-string 16 ?a) 2 2 1)
  (should (eq (vesk--native-surface-configure
               surface (frame-parameter nil 'window-id) nil 0 0
               (if frame-size (car frame-size) (frame-pixel-width))
               (if frame-size (cdr frame-size) (frame-pixel-height))
               nil x y w h 0 0 0 0 t)
              t))
  (vesk-gui--wait-frames surface 1)
  (vesk-gui--settle))

(defun vesk-input--hover (surface x y)
  "Show SURFACE at X Y, 200 by 120, with the pointer 50, 30 into it."
  (vesk-input--place surface x y 200 120)
  (apply #'vesk-input--xdotool "mousemove" (vesk-input--screen (+ x 50) (+ y 30))))

(defun vesk-input--plist (type x y &rest more)
  "The property list of an input event of TYPE at X, Y with MORE fields."
  (let ((e (list :type type :x (float x) :y (float y) :dx 0.0 :dy 0.0
                 :code 0 :modifiers 0 :phase 0 :clicks 0)))
    (while more
      (setq e (plist-put e (car more) (cadr more)) more (cddr more)))
    e))

(defun vesk-input--setup ()
  "One window over a fresh buffer; answer its inside edges."
  (switch-to-buffer (get-buffer-create "*vesk-input*"))
  (delete-other-windows)
  (vesk-gui--settle)
  (window-inside-pixel-edges))

(ert-deftest vesk-input-gui-pointer-and-wheel ()
  "Motion, each button, both wheel axes and modifiers arrive as property lists."
  (vesk-input--reset)
  (let* ((edges (vesk-input--setup))
         (x (+ (nth 0 edges) 40)) (y (+ (nth 1 edges) 40))
         (fx (float (+ x 50))) (fy (float (+ y 30))))
    (vesk-input--with-surface s (list nil 1.0 0 0 1 0)
      (vesk-input--hover s x y)
      (should (equal (car (vesk-input--events-of '(pointer-move) 1))
                     (vesk-input--plist 'pointer-move 50 30 :frame-x fx :frame-y fy)))
      (setq vesk-input--events nil)
      (vesk-input--xdotool "click" "1" "click" "2" "click" "3")
      (should (equal (vesk-input--events-of '(pointer-down pointer-up) 6)
                     (cl-loop for b in '(1 2 3)
                              append (list (vesk-input--plist 'pointer-down 50 30 :code b :clicks 1
                                                              :frame-x fx :frame-y fy)
                                           (vesk-input--plist 'pointer-up 50 30 :code b
                                                              :frame-x fx :frame-y fy)))))
      (setq vesk-input--events nil)
      (vesk-input--xdotool "click" "4" "click" "5" "click" "6" "click" "7")
      ;; The wheel turns where the pointer is.
      (should (equal (vesk-input--events-of '(wheel) 4)
                     (mapcar (lambda (d)
                               (vesk-input--plist 'wheel 50 30 :dx (car d) :dy (cdr d)
                                                  :frame-x fx :frame-y fy))
                             '((0.0 . 1.0) (0.0 . -1.0) (-1.0 . 0.0) (1.0 . 0.0)))))
      (setq vesk-input--events nil)
      (vesk-input--xdotool "keydown" "shift" "keydown" "ctrl" "click" "1"
                           "keyup" "ctrl" "keyup" "shift" "keydown" "alt" "click" "1" "keyup" "alt")
      (should (equal (mapcar (lambda (e) (plist-get e :modifiers))
                             (vesk-input--events-of '(pointer-down) 2))
                     '(3 4))))))

(ert-deftest vesk-input-gui-positions-follow-the-scale ()
  "At a scale of 2 device pixels per frame pixel, positions are frame pixels."
  (vesk-input--reset)
  (let* ((edges (vesk-input--setup))
         (x (+ (nth 0 edges) 10)) (y (+ (nth 1 edges) 10))
         (half (cons (/ (frame-pixel-width) 2) (/ (frame-pixel-height) 2))))
    (vesk-input--with-surface s (list nil 1.0 0 0 1 0)
      ;; Telling the surface the frame is half its real size makes the
      ;; measured ratio 2: it sits at twice X, Y in device pixels.
      (vesk-input--place s x y 100 60 half)
      (apply #'vesk-input--xdotool "mousemove" (vesk-input--screen (+ (* 2 x) 100) (+ (* 2 y) 60)))
      (should (equal (car (vesk-input--events-of '(pointer-move) 1))
                     (vesk-input--plist 'pointer-move 50 30
                                        :frame-x (float (+ x 50)) :frame-y (float (+ y 30))))))))

(ert-deftest vesk-input-gui-input-off-falls-through ()
  "A surface that takes no pointer input lets clicks reach Emacs and queues nothing."
  (vesk-input--reset)
  (let* ((edges (vesk-input--setup))
         (x (+ (nth 0 edges) 40)) (y (+ (nth 1 edges) 40)))
    (vesk-input--with-surface s nil
      (vesk-input--place s x y 200 120)
      (while (read-event nil nil 0.05))
      (apply #'vesk-input--xdotool "mousemove" (vesk-input--screen (+ x 50) (+ y 30)))
      (vesk-input--xdotool "click" "1")
      (let ((event (read-event nil nil vesk-gui--patience)))
        (should (memq (event-basic-type event) '(mouse-1)))
        (should (eq (posn-window (event-start event)) (selected-window))))
      ;; The release follows; leave no input behind for later tests.
      (while (read-event nil nil 0.2))
      (sit-for 0.2)
      ;; Only the placement's own resize event.
      (should-not (cl-remove 'resize (append vesk-input--events
                                             (vesk--native-surface-poll-events s))
                             :key (lambda (e) (plist-get e :type)))))))

(ert-deftest vesk-input-gui-key-capture ()
  "After a click the surface takes the keys; Escape gives them back to Emacs."
  (vesk-input--reset)
  (let* ((edges (vesk-input--setup))
         (x (+ (nth 0 edges) 40)) (y (+ (nth 1 edges) 40)))
    (vesk-input--with-surface s (list nil 1.0 0 0 1 1)
      (vesk-input--hover s x y)
      (vesk-input--xdotool "click" "1")
      (should (vesk-input--events-of '(pointer-up) 1))
      (while (read-event nil nil 0.05))
      (vesk-input--xdotool "type" "x")
      (let ((keys (vesk-input--events-of '(key-down key-up) 2)))
        (should (equal (mapcar (lambda (e) (plist-get e :type)) keys) '(key-down key-up)))
        (should (equal (plist-get (car keys) :key) "x"))
        (should (integerp (plist-get (car keys) :code))))
      (should-not (read-event nil nil 0.3))
      (setq vesk-input--events nil)
      (vesk-input--xdotool "key" "Escape")
      (should (equal (plist-get (car (vesk-input--events-of '(key-down) 1)) :type) 'key-down))
      (vesk-gui--settle)
      (vesk-input--xdotool "type" "y")
      (should (eql (read-event nil nil vesk-gui--patience) ?y)))))

(ert-deftest vesk-input-gui-keys-right-after-the-click ()
  "Keys typed at once after the click that gives the surface the keyboard reach it."
  (vesk-input--reset)
  (let* ((edges (vesk-input--setup))
         (x (+ (nth 0 edges) 40)) (y (+ (nth 1 edges) 40)))
    (vesk-input--with-surface s (list nil 1.0 0 0 1 1)
      (vesk-input--hover s x y)
      (while (read-event nil nil 0.05))
      ;; One xdotool run with no delays: the keys follow the press at once.
      (vesk-input--xdotool "click" "1" "key" "--delay" "0" "a" "b" "c")
      (should (equal (mapcar (lambda (e) (plist-get e :key))
                             (vesk-input--events-of '(key-down) 3))
                     '("a" "b" "c")))
      (should-not (read-event nil nil 0.3))
      (vesk-input--xdotool "key" "Escape"))))

(ert-deftest vesk-input-gui-flood-keeps-the-newest ()
  "Events that nobody polls keep the newest 255, announced by one byte."
  (vesk-input--reset)
  (let* ((edges (vesk-input--setup))
         (x (+ (nth 0 edges) 20)) (y (+ (nth 1 edges) 20)))
    (vesk-input--with-surface s (list nil 1.0 0 0 1 0)
     (vesk-input--with-surface marker (list nil 1.0 0 0 1 0)
      (vesk-input--place s x y 300 50)
      (vesk-input--place marker x (+ y 60) 300 50)
      ;; The placements' resize events were announced and polled: the
      ;; bytes counted from here are the moves'.
      (should (vesk-gui--wait (lambda () (= (cl-count 'resize vesk-input--events
                                                      :key (lambda (e) (plist-get e :type)))
                                            2))))
      (vesk-gui--settle)
      (setq vesk-input--poll nil vesk-input--bytes 0)
      (let ((moves (cl-loop for i from 0 below 300
                            append (cons "mousemove"
                                         (vesk-input--screen (+ x (% i 290)) (+ y 25))))))
        ;; Input reaches the surfaces in order: once the move onto the
        ;; marker arrived, every move before it has too.
        (apply #'vesk-input--xdotool
               (append moves (cons "mousemove" (vesk-input--screen (+ x 10) (+ y 85))))))
      (let ((polls 0) (marked nil))
        (should (vesk-gui--wait (lambda ()
                                  (unless marked
                                    (setq polls (1+ polls)
                                          marked (vesk--native-surface-poll-events marker)))
                                  marked)))
        (should (vesk-gui--wait (lambda () (>= vesk-input--bytes 1))))
        ;; A poll re-arms the channel: one byte at most before each, one
        ;; for all 300 moves while the marker was not polled.
        (should (<= vesk-input--bytes polls)))
      (let ((sizes nil) (events nil))
        (while (let ((batch (vesk--native-surface-poll-events s)))
                 (when batch
                   (push (length batch) sizes)
                   (setq events (append events batch)))))
        (should (equal (nreverse sizes) '(64 64 64 63)))
        ;; The pointer left for the marker after its last move.
        (should (eq (plist-get (car (last events)) :type) 'pointer-leave))
        (should (equal (plist-get (car (last events 2)) :x) (float (% 299 290)))))))))

(ert-deftest vesk-input-gui-cursor ()
  "Cursor names map to their shapes; setting one answers t."
  (vesk-input--setup)
  (vesk-input--with-surface s nil
    (dolist (cursor '(hand pointer text ibeam ew-resize hdrag ns-resize vdrag move grab nil 3 9))
      (should (eq (vesk--native-surface-set-cursor s cursor) t)))
    (should (eq (vesk--native-surface-set-cursor s "hand") t))))

(provide 'vesk-input-gui-test)
;;; vesk-input-gui-test.el ends here
