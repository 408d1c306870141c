;;; vesk-demo.el --- A look at what vesk answers  -*- lexical-binding: t -*-

;;; Commentary:
;; Loads the native module and shows what it answers: its ABI version,
;; the registered providers, and a picture drawn in Lisp that the module
;; encodes as a TIFF file.  In a GUI Emacs it fills a buffer; in a batch
;; Emacs it prints the same and writes the picture to a file.

;;; Code:

(require 'vesk-core)

(defun vesk-demo--gradient (width height)
  "RGBA bytes of a WIDTH x HEIGHT colour gradient."
  (let ((bytes (make-string (* width height 4) 0))
        (i 0))
    (dotimes (y height)
      (dotimes (x width)
        (aset bytes i (/ (* 255 x) (max 1 (1- width))))
        (aset bytes (+ i 1) (/ (* 255 y) (max 1 (1- height))))
        (aset bytes (+ i 2) (- 255 (/ (* 255 x) (max 1 (1- width)))))
        (aset bytes (+ i 3) 255)
        (setq i (+ i 4))))
    bytes))

(defun vesk-demo--report (tiff)
  "Lines describing the module, with TIFF the encoded picture."
  (list (format "vesk-core loaded, ABI version %d" (vesk--native-version))
        (format "Registered providers: %s"
                (let ((names (mapconcat #'symbol-name (vesk--native-providers) ", ")))
                  (if (equal names "") "none yet" names)))
        (format "A 256x96 gradient drawn in Lisp, encoded by vesk as TIFF: %d bytes"
                (length tiff))))

(defun vesk-demo ()
  "Show what the vesk module answers."
  (interactive)
  (let* ((tiff (vesk--native-encode-tiff (vesk-demo--gradient 256 96) 256 96))
         (lines (vesk-demo--report tiff)))
    (if noninteractive
        (let ((file (expand-file-name "vesk-demo.tif" temporary-file-directory)))
          (let ((coding-system-for-write 'binary))
            (write-region tiff nil file nil 'silent))
          (dolist (line lines) (princ (concat line "\n")))
          (princ (format "Picture written to %s\n" file)))
      (with-current-buffer (get-buffer-create "*vesk demo*")
        (let ((inhibit-read-only t))
          (erase-buffer)
          (dolist (line lines) (insert line "\n"))
          (insert "\n")
          (if (image-type-available-p 'tiff)
              (insert-image (create-image tiff 'tiff t))
            (insert "(This Emacs cannot show TIFF images.)"))
          (insert "\n"))
        (special-mode)
        (pop-to-buffer-same-window (current-buffer))))))

(provide 'vesk-demo)
;;; vesk-demo.el ends here
