;;; vesk-demo.el --- A look at what vesk does  -*- lexical-binding: t -*-

;;; Commentary:
;; In a GUI Emacs: a buffer describing the module, with a pixels surface
;; over its lower part showing an animated colour gradient drawn in Lisp
;; and presented frame by frame.  In a batch Emacs: what the module
;; answers, and the gradient encoded as a TIFF file.

;;; Code:

(require 'cl-lib)
(require 'vesk-core)

(defconst vesk-demo--width 128 "Width of the gradient frames in pixels.")
(defconst vesk-demo--height 72 "Height of the gradient frames in pixels.")
(defconst vesk-demo--frames 32 "Frames in one turn of the animation.")

(defvar vesk-demo--surface nil "The demo's pixels surface.")
(defvar vesk-demo--timer nil "The animation timer.")
(defvar vesk-demo--frame-data nil "The precomputed animation frames.")
(defvar vesk-demo--tick 0 "Frames presented so far.")
(defvar vesk-demo--size '(1 . 1) "The surface's size in frame pixels.")
(defvar vesk-demo--marks nil "Clicks on the surface, as (X . Y) fractions.")
(defvar vesk-demo--channel nil "The pipe process that wakes the demo on input.")

(defun vesk-demo--gradient (width height phase)
  "RGBA bytes of a WIDTH x HEIGHT gradient shifted by PHASE (0..1)."
  (let ((bytes (make-string (* width height 4) 0))
        (i 0)
        (shift (* 2 float-pi phase)))
    (dotimes (y height)
      (dotimes (x width)
        (let ((u (/ (float x) width)) (v (/ (float y) height)))
          (aset bytes i (truncate (* 255 (+ 0.5 (* 0.5 (sin (+ shift (* 3 u))))))))
          (aset bytes (+ i 1) (truncate (* 255 (+ 0.5 (* 0.5 (sin (+ shift 2 (* 3 v))))))))
          (aset bytes (+ i 2) (truncate (* 255 (+ 0.5 (* 0.5 (sin (+ shift 4 (* 2 (+ u v)))))))))
          (aset bytes (+ i 3) 255)
          (setq i (+ i 4)))))
    bytes))

(defun vesk-demo--report ()
  "Lines describing what the module answers."
  (let ((names (mapconcat #'symbol-name (vesk--native-providers) ", "))
        (info (vesk--native-platform-info)))
    (list (format "vesk-core loaded, ABI version %d" (vesk--native-version))
          (format "Registered providers: %s" (if (equal names "") "none" names))
          (format "Platform: %s, %s, %s" (plist-get info :platform)
                  (plist-get info :display) (plist-get info :gpu-api))
          (format "GPU surfaces available here: %s"
                  (if (vesk--native-gpu-available-p) "yes" "no")))))

(defun vesk-demo--place ()
  "Lay the surface over the lower part of the demo window, or hide it."
  (let ((window (get-buffer-window "*vesk demo*")))
    (when vesk-demo--surface
      (if (not window)
          (vesk--native-surface-configure
           vesk-demo--surface nil nil 0 0 0 0 nil 0 0 0 0 0 0 0 0 nil)
        (let* ((edges (window-inside-pixel-edges window))
               (text-end (posn-at-point (with-current-buffer "*vesk demo*" (point-max))
                                        window))
               (top (+ (nth 1 edges) (frame-char-height)
                       (if text-end (cdr (posn-x-y text-end)) 0)))
               (x (+ (nth 0 edges) 12))
               (w (- (nth 2 edges) (nth 0 edges) 24))
               (h (- (nth 3 edges) top 12)))
          (setq vesk-demo--size (cons (max w 1) (max h 1)))
          (vesk--native-surface-configure
           vesk-demo--surface (frame-parameter nil 'window-id)
           (frame-parameter nil 'name) 0 0
           (frame-pixel-width) (frame-pixel-height) nil
           x top w h
           (nth 0 edges) (nth 1 edges) (- (nth 2 edges) (nth 0 edges))
           (- (nth 3 edges) (nth 1 edges))
           (and (> w 0) (> h 0)) nil 1.0 14))))))

(defun vesk-demo--mark (frame x y)
  "Draw a white dot into FRAME at pixel X, Y."
  (dotimes (dy 3)
    (dotimes (dx 3)
      (let ((px (+ x dx -1)) (py (+ y dy -1)))
        (when (and (< -1 px vesk-demo--width) (< -1 py vesk-demo--height))
          (let ((i (* 4 (+ px (* py vesk-demo--width)))))
            (aset frame i 255)
            (aset frame (+ i 1) 255)
            (aset frame (+ i 2) 255)))))))

(defun vesk-demo--animate ()
  "Present the next frame of the animation, with a dot where each click was."
  (if (not (get-buffer "*vesk demo*"))
      (vesk-demo-stop)
    (let ((frame (aref vesk-demo--frame-data (% vesk-demo--tick vesk-demo--frames))))
      (when vesk-demo--marks
        (setq frame (copy-sequence frame))
        (dolist (m vesk-demo--marks)
          (vesk-demo--mark frame (truncate (* (car m) vesk-demo--width))
                           (truncate (* (cdr m) vesk-demo--height)))))
      (vesk--native-surface-call vesk-demo--surface 'present frame
                                 vesk-demo--width vesk-demo--height 1))
    (setq vesk-demo--tick (1+ vesk-demo--tick))))

(defun vesk-demo--on-input (_process _output)
  "Poll the surface's events: a click leaves a dot where it landed."
  (let (events)
    ;; One byte announces any number of events; a poll hands over at most 64.
    (while (and vesk-demo--surface
                (setq events (vesk--native-surface-poll-events vesk-demo--surface)))
      (dolist (event events)
        (when (eq (plist-get event :type) 'pointer-down)
          (push (cons (/ (plist-get event :x) (car vesk-demo--size))
                      (/ (plist-get event :y) (cdr vesk-demo--size)))
                vesk-demo--marks))))))

(defun vesk-demo-stop ()
  "Stop the animation and destroy the demo surface."
  (interactive)
  (when vesk-demo--timer (cancel-timer vesk-demo--timer))
  (when vesk-demo--surface (vesk--native-surface-destroy vesk-demo--surface))
  (when vesk-demo--channel
    (vesk--native-set-event-channel nil)
    (delete-process vesk-demo--channel))
  (remove-hook 'window-size-change-functions #'vesk-demo--on-resize)
  (remove-hook 'window-buffer-change-functions #'vesk-demo--on-resize)
  (setq vesk-demo--timer nil vesk-demo--surface nil vesk-demo--channel nil
        vesk-demo--marks nil))

(defun vesk-demo--on-resize (&rest _)
  "Follow the demo window when the layout changes."
  (vesk-demo--place))

(defun vesk-demo--batch ()
  "Print what the module answers and write the gradient as a TIFF file."
  (let ((file (expand-file-name "vesk-demo.tif" temporary-file-directory))
        (tiff (vesk--native-encode-tiff
               (vesk-demo--gradient vesk-demo--width vesk-demo--height 0)
               vesk-demo--width vesk-demo--height)))
    (let ((coding-system-for-write 'binary))
      (write-region tiff nil file nil 'silent))
    (dolist (line (vesk-demo--report)) (princ (concat line "\n")))
    (princ (format "A gradient drawn in Lisp, encoded by vesk as TIFF: %s\n" file))))

(defun vesk-demo ()
  "Show what vesk does."
  (interactive)
  (if (not (display-graphic-p))
      (vesk-demo--batch)
    (vesk-demo-stop)
    (with-current-buffer (get-buffer-create "*vesk demo*")
      (let ((inhibit-read-only t))
        (erase-buffer)
        (insert (propertize "vesk\n" 'face '(:height 1.6 :weight bold)))
        (dolist (line (vesk-demo--report)) (insert line "\n"))
        (insert "\nBelow: a pixels surface, a child window drawn by its own render\n"
                "thread, showing frames that Lisp presents 30 times a second.\n"
                "Click on it: each click comes back to Lisp as an event and leaves a dot.\n"))
      (special-mode)
      (add-hook 'kill-buffer-hook #'vesk-demo-stop nil t))
    (pop-to-buffer-same-window "*vesk demo*")
    (delete-other-windows)
    (setq vesk-demo--frame-data
          (apply #'vector
                 (cl-loop for i below vesk-demo--frames
                          collect (vesk-demo--gradient vesk-demo--width vesk-demo--height
                                                       (/ (float i) vesk-demo--frames)))))
    ;; Pointer input on: clicks on the surface come back as events.
    (setq vesk-demo--surface (vesk--native-surface-create "pixels" nil 1.0 0 0 1 0))
    (setq vesk-demo--channel (make-pipe-process :name "vesk-demo-events" :noquery t
                                                :filter #'vesk-demo--on-input))
    (vesk--native-set-event-channel vesk-demo--channel)
    (when vesk-demo--surface
      (redisplay t)
      (vesk-demo--place)
      (add-hook 'window-size-change-functions #'vesk-demo--on-resize)
      (add-hook 'window-buffer-change-functions #'vesk-demo--on-resize)
      (setq vesk-demo--timer (run-at-time 0 (/ 1.0 30) #'vesk-demo--animate)))))

(provide 'vesk-demo)
;;; vesk-demo.el ends here
