;;; vesk-2d.el --- Shapes, lists and scenes for vesk-2d surfaces  -*- lexical-binding: t -*-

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

;; A "vesk-2d" surface draws shape commands, text labels and images,
;; either from immediate lists or from a retained scene.  This file builds
;; all of them from keyword arguments, so that no caller writes float
;; offsets or opcodes by hand.
;;
;; Shapes.  `vesk-2d-rect', `vesk-2d-circle', `vesk-2d-line',
;; `vesk-2d-cubic', `vesk-2d-triangle', `vesk-2d-arc', `vesk-2d-glyph',
;; `vesk-2d-shadow' and `vesk-2d-background' answer the 32-float command
;; vector the provider draws.  Their paint keywords are shared:
;;
;;   :fill COLOUR          the inside
;;   :stroke COLOUR        the outline (lines and curves have only this)
;;   :stroke-width W       outline or line width; 1 when :stroke is given
;;   :gradient SPEC        the fill fades from :fill to an end colour:
;;                           (linear (X0 Y0) (X1 Y1) END-COLOUR)
;;                           (radial (CX CY) RADIUS END-COLOUR)
;;   :clip (X Y W H)       draw only inside this rectangle
;;   :opacity A            multiplies every colour's alpha
;;
;; Colours are names ("steel blue", resolved through the X colour names
;; in batch and GUI sessions alike), hex strings ("#rgb", "#rrggbb",
;; "#rrggbbaa"; see `vesk-2d-color') or lists (R G B) and (R G B A) of
;; numbers from 0 to 1.  Coordinates are logical pixels of the surface,
;; origin at the top left, y downwards; angles are radians towards +y.
;;
;; Labels and images.  `vesk-2d-label' and `vesk-2d-image' answer records
;; that immediate lists, frames and scenes all accept.
;;
;; Immediate lists.  `vesk-2d-stage' replaces the pending lists with a
;; list of shapes, labels and images, and `vesk-2d-commit' shows them;
;; `vesk-2d-submit-frame' replaces what is shown in one call.  The single
;; list methods have wrappers of their own (`vesk-2d-submit',
;; `vesk-2d-set-shapes', `vesk-2d-add-label', ...).
;;
;; Scenes.  `vesk-2d-scene-apply' sends a list of scene operations, such
;; as (:group 5 :translate (10 20) :opacity 0.5) or (:item 1 :group 5
;; :shape CMD), in one call; `vesk-2d-encode-scene' describes them all.
;; `vesk-2d-encode-scene', `vesk-2d-encode-frame' and
;; `vesk-2d-encode-shapes' answer the encoded arguments without sending
;; them.
;;
;; Builders signal `error' on misuse (an unknown keyword, a bad colour, a
;; value out of range).  Functions that call the provider answer nil when
;; it refuses, with its message in `vesk-last-error'.

;;; Code:

(require 'cl-lib)
(require 'vesk)

;;;; Values

(defconst vesk-2d--cmd-floats 32 "Floats in one shape command.")
(defconst vesk-2d--max-u32 #xFFFFFFFF "Largest id, order and offset.")
(defconst vesk-2d--min-i32 (- #x80000000) "Smallest layer.")
(defconst vesk-2d--max-i32 #x7FFFFFFF "Largest layer.")
(defconst vesk-2d--max-family-bytes 127 "Longest font stack a record holds.")
(defconst vesk-2d--clip-present #x1000000
  "Label flag bit that tells compact records a clip follows.")

(defconst vesk-2d--kinds
  '((background . 0) (rect . 1) (rounded-rect . 2) (circle . 3) (line . 4)
    (cubic . 5) (triangle . 6) (arc . 7) (glyph . 8) (shadow . 9))
  "Shape kinds and their codes in slot 0 of a command.
These, `vesk-2d--slot-offsets' and `vesk-2d--gradient-modes' copy the
names of src/gpu/vesk_shape_command.h, which a test compares them with.")

(defconst vesk-2d--slot-offsets
  '((kind . 0) (x . 1) (y . 2) (width . 3) (height . 4) (points . 1)
    (radius . 3) (inner-radius . 4) (start-angle . 5) (sweep . 6)
    (blur . 5) (spread . 6) (detail . 9) (line-width . 10) (gradient . 11)
    (fill . 12) (stroke . 16) (clip . 20) (gradient-geometry . 24)
    (gradient-end . 28))
  "Offsets of the named slots of a shape command.
Several names share a slot where kinds read it differently.")

(defconst vesk-2d--gradient-modes '((none . 0) (linear . 1) (radial . 2))
  "Gradient modes and their codes in the gradient slot of a command.")

(defun vesk-2d--slot (name)
  "The offset of the slot NAME in a shape command."
  (alist-get name vesk-2d--slot-offsets))

(defconst vesk-2d--text-flags
  '((bold . 1) (italic . 2) (underline . 4) (strikethrough . 8) (semi-bold . 16))
  "Text flag symbols and their bits.")

(defconst vesk-2d--halign '((left . 0) (center . 1) (right . 2))
  "Horizontal alignment symbols and their codes.")

(defconst vesk-2d--valign '((top . 0) (center . 1) (bottom . 2))
  "Vertical alignment symbols and their codes.")

(defun vesk-2d--fail (who format &rest args)
  "Signal a misuse of WHO, described by FORMAT and ARGS."
  (error "%s: %s" who (apply #'format-message format args)))

(defun vesk-2d--required (who key value)
  "VALUE given for KEY to WHO, which must not be nil."
  (or value (vesk-2d--fail who "%s is required" key)))

(defun vesk-2d--number (who key value &optional min max)
  "VALUE given for KEY to WHO as a float, at least MIN and at most MAX."
  (vesk-2d--required who key value)
  (cond ((not (numberp value))
         (vesk-2d--fail who "%s must be a number, not %S" key value))
        ((and min (< value min))
         (vesk-2d--fail who "%s must be at least %s, not %S" key min value))
        ((and max (> value max))
         (vesk-2d--fail who "%s must be at most %s, not %S" key max value)))
  (float value))

(defun vesk-2d--integer (who key value min max)
  "VALUE given for KEY to WHO, an integer from MIN to MAX."
  (unless (integerp value)
    (vesk-2d--fail who "%s must be an integer, not %S" key value))
  (unless (<= min value max)
    (vesk-2d--fail who "%s must be between %d and %d, not %d" key min max value))
  value)

(defun vesk-2d--id (who key value)
  "VALUE given for KEY to WHO as an unsigned 32-bit id."
  (vesk-2d--integer who key value 0 vesk-2d--max-u32))

(defun vesk-2d--numbers (who key value count)
  "VALUE given for KEY to WHO as a list of COUNT floats."
  (unless (and (proper-list-p value) (= (length value) count)
               (cl-every #'numberp value))
    (vesk-2d--fail who "%s must be a list of %d numbers, not %S" key count value))
  (mapcar #'float value))

(defun vesk-2d--xywh (who x y w h)
  "The box X Y W H given to WHO as a list of four floats."
  (list (vesk-2d--number who :x x) (vesk-2d--number who :y y)
        (vesk-2d--number who :w w) (vesk-2d--number who :h h)))

(defun vesk-2d--layer (who layer)
  "LAYER given to WHO, a signed 32-bit integer."
  (vesk-2d--integer who :layer layer vesk-2d--min-i32 vesk-2d--max-i32))

(defun vesk-2d--point (who key value)
  "VALUE given for KEY to WHO as a point (X Y) of floats."
  (vesk-2d--numbers who key value 2))

(defun vesk-2d--box (who key value)
  "VALUE given for KEY to WHO as (X Y W H) floats; nil stays nil."
  (and value (vesk-2d--numbers who key value 4)))

;;;; Colours

(defun vesk-2d--color (who key spec &optional opacity)
  "SPEC given for KEY to WHO as (R G B A), its alpha times OPACITY.
Nil stays nil."
  (when spec
    (let ((rgba (or (vesk-color spec)
                    (vesk-2d--fail who "%s is not a colour: %S" key spec))))
      (append (butlast rgba) (list (* (nth 3 rgba) (or opacity 1.0)))))))

(defun vesk-2d-color (spec)
  "The colour SPEC as a list (R G B A) of floats from 0 to 1.
SPEC is a colour name such as \"steel blue\", a hex string \"#rgb\",
\"#rrggbb\" or \"#rrggbbaa\" (the last two digits are the alpha), any
other form `color-values-from-color-spec' reads, or a list (R G B) or
\(R G B A) of numbers from 0 to 1.  Signal an error for anything else."
  (or (vesk-color spec)
      (vesk-2d--fail 'vesk-2d-color "not a colour: %S" spec)))

(defun vesk-2d--rgba8 (rgba)
  "The colour RGBA packed into 32 bits, red in the lowest byte."
  (cl-loop for c in rgba for shift from 0 by 8
           sum (ash (round (* c 255)) shift)))

;;;; Shape commands

(defun vesk-2d--put (cmd slot values)
  "Store the list VALUES into CMD from SLOT on."
  (cl-loop for v in values for i from slot do (aset cmd i v)))

(defun vesk-2d--gradient (who spec)
  "The gradient SPEC given to WHO as (MODE GEOMETRY END-COLOUR)."
  (pcase spec
    (`(linear ,from ,to ,end)
     (list (alist-get 'linear vesk-2d--gradient-modes)
           (append (vesk-2d--point who :gradient from)
                     (vesk-2d--point who :gradient to))
           end))
    (`(radial ,center ,radius ,end)
     (list (alist-get 'radial vesk-2d--gradient-modes)
           (append (vesk-2d--point who :gradient center)
                     (list (vesk-2d--number who :gradient radius) 0.0))
           end))
    (_ (vesk-2d--fail who ":gradient must be (linear (X0 Y0) (X1 Y1) COLOUR) \
or (radial (CX CY) RADIUS COLOUR), not %S" spec))))

(cl-defun vesk-2d--command (who kind geometry
                                &key detail line-width fill stroke clip
                                gradient opacity)
  "A shape command of KIND from WHO's arguments.
GEOMETRY is the list of floats from the points slot on; DETAIL goes into
the detail slot (corner radius or character), LINE-WIDTH into the
line-width slot; FILL, STROKE, CLIP, GRADIENT and OPACITY are the paint
keywords."
  (let* ((cmd (make-vector vesk-2d--cmd-floats 0.0))
         (alpha (if opacity (vesk-2d--number who :opacity opacity 0 1) 1.0))
         (fill (vesk-2d--color who :fill fill alpha))
         (stroke (vesk-2d--color who :stroke stroke alpha)))
    (aset cmd (vesk-2d--slot 'kind) (float (alist-get kind vesk-2d--kinds)))
    (vesk-2d--put cmd (vesk-2d--slot 'points) geometry)
    (when detail (aset cmd (vesk-2d--slot 'detail) detail))
    (cond (line-width
           (aset cmd (vesk-2d--slot 'line-width)
                 (vesk-2d--number who :stroke-width line-width 0)))
          (stroke (aset cmd (vesk-2d--slot 'line-width) 1.0)))
    (vesk-2d--put cmd (vesk-2d--slot 'fill) fill)
    (vesk-2d--put cmd (vesk-2d--slot 'stroke) stroke)
    (vesk-2d--put cmd (vesk-2d--slot 'clip) (vesk-2d--box who :clip clip))
    (when gradient
      (unless fill
        (vesk-2d--fail who ":gradient needs :fill, its start colour"))
      (pcase-let ((`(,mode ,points ,end) (vesk-2d--gradient who gradient)))
        (aset cmd (vesk-2d--slot 'gradient) (float mode))
        (vesk-2d--put cmd (vesk-2d--slot 'gradient-geometry) points)
        (vesk-2d--put cmd (vesk-2d--slot 'gradient-end)
                      (vesk-2d--color who :gradient end alpha))))
    cmd))

(cl-defun vesk-2d-rect (&key (x 0) (y 0) w h radius fill stroke stroke-width
                             clip gradient opacity)
  "A rectangle with top-left corner X Y and size W by H.
With RADIUS above 0 its corners are rounded by that radius.
FILL and STROKE are colours, as `vesk-2d-color' reads them; the stroke
is centred on the outline and STROKE-WIDTH wide, 1 when not given.
GRADIENT makes the fill fade from FILL to an end colour, along a line
or outwards from a centre: (linear (X0 Y0) (X1 Y1) END-COLOUR) or
\(radial (CX CY) RADIUS END-COLOUR).  CLIP (X Y W H) limits drawing to
that rectangle.  OPACITY multiplies the alpha of every colour."
  (let ((who 'vesk-2d-rect)
        (rounded (and radius
                      (> (vesk-2d--number 'vesk-2d-rect :radius radius 0) 0))))
    (vesk-2d--command who (if rounded 'rounded-rect 'rect)
                      (vesk-2d--xywh who x y w h)
                      :detail (and rounded (float radius))
                      :line-width stroke-width :fill fill :stroke stroke
                      :clip clip :gradient gradient :opacity opacity)))

(cl-defun vesk-2d-circle (&key center radius fill stroke stroke-width clip
                               gradient opacity)
  "A circle around CENTER (X Y) with RADIUS.
FILL, STROKE, STROKE-WIDTH, CLIP, GRADIENT and OPACITY as for
`vesk-2d-rect'."
  (let ((who 'vesk-2d-circle))
    (vesk-2d--command who 'circle
                      (append (vesk-2d--point who :center center)
                              (list (vesk-2d--number who :radius radius 0)))
                      :line-width stroke-width :fill fill :stroke stroke
                      :clip clip :gradient gradient :opacity opacity)))

(cl-defun vesk-2d-line (&key from to stroke stroke-width clip opacity)
  "A line segment from FROM (X Y) to TO (X Y) in the colour STROKE.
STROKE-WIDTH is its width (at least one pixel is drawn); CLIP and
OPACITY as for `vesk-2d-rect'."
  (let ((who 'vesk-2d-line))
    (vesk-2d--command who 'line
                      (append (vesk-2d--point who :from from)
                              (vesk-2d--point who :to to))
                      :line-width stroke-width :stroke stroke
                      :clip clip :opacity opacity)))

(cl-defun vesk-2d-cubic (&key from c1 c2 to stroke stroke-width clip opacity)
  "A cubic Bézier curve from FROM to TO with control points C1 and C2.
Each point is (X Y).  STROKE, STROKE-WIDTH, CLIP and OPACITY as for
`vesk-2d-line'."
  (let ((who 'vesk-2d-cubic))
    (vesk-2d--command who 'cubic
                      (append (vesk-2d--point who :from from)
                              (vesk-2d--point who :c1 c1)
                              (vesk-2d--point who :c2 c2)
                              (vesk-2d--point who :to to))
                      :line-width stroke-width :stroke stroke
                      :clip clip :opacity opacity)))

(cl-defun vesk-2d-triangle (&key points fill stroke stroke-width clip gradient
                                 opacity)
  "A triangle with the three corners POINTS, a list of three (X Y).
FILL, STROKE, STROKE-WIDTH, CLIP, GRADIENT and OPACITY as for
`vesk-2d-rect'."
  (let ((who 'vesk-2d-triangle))
    (unless (and (proper-list-p points) (= (length points) 3))
      (vesk-2d--fail who ":points must be a list of three (X Y), not %S" points))
    (vesk-2d--command who 'triangle
                      (mapcan (lambda (p) (vesk-2d--point who :points p)) points)
                      :line-width stroke-width :fill fill :stroke stroke
                      :clip clip :gradient gradient :opacity opacity)))

(cl-defun vesk-2d-arc (&key center radius (inner-radius 0) (start 0)
                            (sweep (* 2 float-pi)) fill stroke stroke-width
                            clip gradient opacity)
  "A wedge of a disc, or of a ring, around CENTER (X Y).
RADIUS is the outer radius and INNER-RADIUS, when above 0, the inner
one.  The wedge starts at the angle START and spans SWEEP, in radians
from +x towards +y; the default sweep is a full turn.  FILL, STROKE,
STROKE-WIDTH, CLIP, GRADIENT and OPACITY as for `vesk-2d-rect'."
  (let ((who 'vesk-2d-arc))
    (vesk-2d--command who 'arc
                      (append (vesk-2d--point who :center center)
                              (list (vesk-2d--number who :radius radius 0)
                                    (vesk-2d--number who :inner-radius inner-radius 0)
                                    (vesk-2d--number who :start start)
                                    (vesk-2d--number who :sweep sweep)))
                      :line-width stroke-width :fill fill :stroke stroke
                      :clip clip :gradient gradient :opacity opacity)))

(cl-defun vesk-2d-glyph (&key char (x 0) (y 0) (w 8) (h 8) fill clip gradient
                              opacity)
  "The character CHAR of the built-in 8x8 bitmap font in a W by H cell.
CHAR is a printable ASCII character (32 to 126); X Y is the cell's
top-left corner.  FILL is its colour; CLIP, GRADIENT and OPACITY as
for `vesk-2d-rect'."
  (let ((who 'vesk-2d-glyph))
    (vesk-2d--command who 'glyph
                      (vesk-2d--xywh who x y w h)
                      :detail (float (vesk-2d--integer who :char char 32 126))
                      :fill fill :clip clip :gradient gradient :opacity opacity)))

(cl-defun vesk-2d-shadow (&key (x 0) (y 0) w h (blur 0) (spread 0) (radius 0)
                               fill clip opacity)
  "A soft shadow of the box at X Y, W by H, with corner RADIUS.
BLUR is how far it fades out, SPREAD how far the box grows first.  FILL
is its colour; CLIP and OPACITY as for `vesk-2d-rect'."
  (let ((who 'vesk-2d-shadow))
    (vesk-2d--command who 'shadow
                      (append (vesk-2d--xywh who x y w h)
                              (list (vesk-2d--number who :blur blur 0)
                                    (vesk-2d--number who :spread spread)))
                      :detail (vesk-2d--number who :radius radius 0)
                      :fill fill :clip clip :opacity opacity)))

(defun vesk-2d-background (color)
  "A command that clears an immediate-list frame to COLOR.
It draws nothing itself, and nothing at all in a scene."
  (vesk-2d--command 'vesk-2d-background 'background nil
                    :fill (vesk-2d--required 'vesk-2d-background 'color color)))

(defun vesk-2d--check-shape (who shape)
  "Signal unless SHAPE, given to WHO, is a vector of whole commands."
  (unless (and (vectorp shape) (zerop (% (length shape) vesk-2d--cmd-floats))
               (cl-every #'numberp shape))
    (vesk-2d--fail who "not a shape command (a vector of %d numbers): %S"
                   vesk-2d--cmd-floats shape)))

;;;; Labels and images

(cl-defstruct (vesk-2d--label (:constructor vesk-2d--make-label)
                              (:copier nil)
                              (:predicate vesk-2d-label-p))
  "A text label: what `vesk-2d-label' answers."
  x y size align flags color clip text family)

(cl-defstruct (vesk-2d--image (:constructor vesk-2d--make-image)
                              (:copier nil)
                              (:predicate vesk-2d-image-p))
  "An image: what `vesk-2d-image' answers."
  x y w h radius opacity clip file pixels pixel-width pixel-height)

(defun vesk-2d--text-flags (who flags)
  "FLAGS given to WHO as the text flag bits.
FLAGS is nil, an integer, or a list of symbols of `vesk-2d--text-flags'."
  (cond ((integerp flags)
         (vesk-2d--integer who :flags flags 0 (1- vesk-2d--clip-present)))
        ((proper-list-p flags)
         (cl-loop for f in flags
                  sum (or (alist-get f vesk-2d--text-flags)
                          (vesk-2d--fail who ":flags symbols are %s, not %S"
                                         (mapcar #'car vesk-2d--text-flags) f))))
        (t (vesk-2d--fail who ":flags must be an integer or a list, not %S" flags))))

(defun vesk-2d--align (who key table value)
  "The alignment VALUE given for KEY to WHO, looked up in TABLE."
  (if (integerp value)
      (vesk-2d--integer who key value 0 2)
    (or (alist-get value table)
        (vesk-2d--fail who "%s must be one of %s, not %S"
                       key (mapcar #'car table) value))))

(cl-defun vesk-2d-label (&key text (x 0) (y 0) (size 13) (halign 'left)
                              (valign 'top) (color "white") opacity clip
                              family flags)
  "A text label showing TEXT at the anchor X Y, SIZE pixels high.
HALIGN (left, center or right) and VALIGN (top, center or bottom) say
which point of the text sits on the anchor.  COLOR is its colour, its
alpha multiplied by OPACITY; CLIP (X Y W H) limits it.  FAMILY is a
font stack such as \"Noto Sans@1.1, sans\" (at most 127 bytes; nil
for the default font).  FLAGS is a list of the symbols bold, italic,
underline, strikethrough and semi-bold, or their bits as an integer."
  (let ((who 'vesk-2d-label))
    (unless (stringp text)
      (vesk-2d--fail who ":text must be a string, not %S" text))
    (when family
      (unless (stringp family)
        (vesk-2d--fail who ":family must be a string, not %S" family))
      (when (> (string-bytes family) vesk-2d--max-family-bytes)
        (vesk-2d--fail who ":family is longer than %d bytes"
                       vesk-2d--max-family-bytes)))
    (vesk-2d--make-label
     :x (vesk-2d--number who :x x) :y (vesk-2d--number who :y y)
     :size (vesk-2d--number who :size size 0)
     :align (logior (vesk-2d--align who :halign vesk-2d--halign halign)
                    (ash (vesk-2d--align who :valign vesk-2d--valign valign) 4))
     :flags (vesk-2d--text-flags who flags)
     :color (vesk-2d--color who :color (vesk-2d--required who :color color)
                            (and opacity (vesk-2d--number who :opacity opacity 0 1)))
     :clip (vesk-2d--box who :clip clip)
     :text text :family family)))

(cl-defun vesk-2d-image (&key file pixels pixel-width pixel-height (x 0) (y 0)
                              w h (radius 0) (opacity 1) clip)
  "An image drawn into the rectangle X Y, W by H.
The image is either the file FILE (expanded now) or the unibyte string
PIXELS of PIXEL-WIDTH by PIXEL-HEIGHT RGBA bytes, rows top first; W and H
default to the pixel size.  Pixel images go only into the pending
lists (`vesk-2d-stage', `vesk-2d-add-image').  RADIUS rounds the
corners, OPACITY fades it, CLIP (X Y W H) limits it."
  (let ((who 'vesk-2d-image))
    (cond
     ((and file pixels) (vesk-2d--fail who "give :file or :pixels, not both"))
     (file
      (unless (and (stringp file) (> (length file) 0))
        (vesk-2d--fail who ":file must be a file name, not %S" file))
      (when (or pixel-width pixel-height)
        (vesk-2d--fail who ":pixel-width and :pixel-height go with :pixels"))
      (setq file (expand-file-name file)))
     (pixels
      (unless (and (stringp pixels) (not (multibyte-string-p pixels)))
        (vesk-2d--fail who ":pixels must be a unibyte string"))
      (let ((pw (vesk-2d--integer who :pixel-width pixel-width
                                  1 most-positive-fixnum))
            (ph (vesk-2d--integer who :pixel-height pixel-height
                                  1 most-positive-fixnum)))
        (when (< (length pixels) (* pw ph 4))
          (vesk-2d--fail who ":pixels holds %d bytes, %d x %d RGBA needs %d"
                         (length pixels) pw ph (* pw ph 4)))
        (setq w (or w pw) h (or h ph))))
     (t (vesk-2d--fail who ":file or :pixels is required")))
    (pcase-let ((`(,x ,y ,w ,h) (vesk-2d--xywh who x y w h)))
      (vesk-2d--make-image
       :x x :y y :w w :h h
         :radius (vesk-2d--number who :radius radius 0)
       :opacity (vesk-2d--number who :opacity opacity 0 1)
       :clip (vesk-2d--box who :clip clip)
       :file file :pixels pixels
       :pixel-width pixel-width :pixel-height pixel-height))))

(defun vesk-2d--sort (who drawables)
  "DRAWABLES given to WHO as (SHAPES LABELS IMAGES).
SHAPES is one float vector; nested lists and nils are allowed."
  (let (shapes labels images)
    (dolist (d (flatten-tree drawables))
      (cond ((vectorp d) (vesk-2d--check-shape who d) (push d shapes))
            ((vesk-2d-label-p d) (push d labels))
            ((vesk-2d-image-p d) (push d images))
            (t (vesk-2d--fail who "not a shape, label or image: %S" d))))
    (list (apply #'vconcat (nreverse shapes)) (nreverse labels) (nreverse images))))

(defun vesk-2d-encode-shapes (shapes)
  "Join the shape commands SHAPES into one float vector for the provider.
SHAPES is a list of commands (nested lists and nils allowed) or a
vector of commands already joined."
  (let ((who 'vesk-2d-encode-shapes))
    (pcase-let ((`(,joined ,labels ,images)
                 (vesk-2d--sort who (if (vectorp shapes) (list shapes) shapes))))
      (when (or labels images)
        (vesk-2d--fail who "labels and images do not go with the shapes"))
      joined)))

;;;; Byte streams

(defun vesk-2d--u32 (n)
  "N as four little-endian bytes; negative N in two's complement."
  (let ((n (logand n vesk-2d--max-u32)))
    (unibyte-string (logand n 255) (logand (ash n -8) 255)
                    (logand (ash n -16) 255) (ash n -24))))

(cl-defstruct (vesk-2d--stream (:constructor vesk-2d--make-stream)
                               (:copier nil))
  "A byte stream being encoded with its float and string pools, in reverse."
  (ops nil) (floats nil) (float-count 0) (strings nil) (string-bytes 0)
  (string-offsets (make-hash-table :test #'equal)))

(defun vesk-2d--emit (stream opcode &rest fields)
  "Append to STREAM an operation of OPCODE followed by the byte FIELDS."
  (push (apply #'concat (unibyte-string opcode) fields)
        (vesk-2d--stream-ops stream)))

(defun vesk-2d--pool-floats (stream floats)
  "Append the list FLOATS to STREAM's float pool; answer its offset field."
  (let ((offset (vesk-2d--stream-float-count stream)))
    (push floats (vesk-2d--stream-floats stream))
    (cl-incf (vesk-2d--stream-float-count stream) (length floats))
    (vesk-2d--u32 offset)))

(defun vesk-2d--pool-string (stream text)
  "Put TEXT into STREAM's string pool as UTF-8; answer its offset and length.
Equal texts share their bytes; nil and the empty string take none."
  (let* ((bytes (encode-coding-string (or text "") 'utf-8))
         (offsets (vesk-2d--stream-string-offsets stream))
         (offset (cond ((zerop (length bytes)) 0)
                       ((gethash bytes offsets))
                       (t (push bytes (vesk-2d--stream-strings stream))
                          (prog1 (puthash bytes (vesk-2d--stream-string-bytes stream)
                                          offsets)
                            (cl-incf (vesk-2d--stream-string-bytes stream)
                                     (length bytes)))))))
    (concat (vesk-2d--u32 offset) (vesk-2d--u32 (length bytes)))))

(defun vesk-2d--stream-result (stream)
  "STREAM's operations, float pool and string pool, ready to send."
  (list (apply #'concat (reverse (vesk-2d--stream-ops stream)))
        (vconcat (apply #'append (reverse (vesk-2d--stream-floats stream))))
        (apply #'concat (reverse (vesk-2d--stream-strings stream)))))

(defun vesk-2d--compact-label-fields (stream label)
  "The fields of LABEL that compact text records share, pooled in STREAM.
Align, flags, RGBA8 colour, float offset, text and family."
  (let ((clip (vesk-2d--label-clip label)))
    (concat (vesk-2d--u32 (vesk-2d--label-align label))
            (vesk-2d--u32 (logior (vesk-2d--label-flags label)
                                  (if clip vesk-2d--clip-present 0)))
            (vesk-2d--u32 (vesk-2d--rgba8 (vesk-2d--label-color label)))
            (vesk-2d--pool-floats stream (append (list (vesk-2d--label-x label)
                                                       (vesk-2d--label-y label)
                                                       (vesk-2d--label-size label))
                                                 clip))
            (vesk-2d--pool-string stream (vesk-2d--label-text label))
            (vesk-2d--pool-string stream (vesk-2d--label-family label)))))

(defun vesk-2d--image-floats (image)
  "X, Y, W, H, radius and opacity of IMAGE."
  (list (vesk-2d--image-x image) (vesk-2d--image-y image)
        (vesk-2d--image-w image) (vesk-2d--image-h image)
        (vesk-2d--image-radius image) (vesk-2d--image-opacity image)))

(defun vesk-2d--file-image (who image)
  "IMAGE given to WHO, which must be a file image."
  (unless (vesk-2d-image-p image)
    (vesk-2d--fail who "not an image: %S" image))
  (unless (vesk-2d--image-file image)
    (vesk-2d--fail who "pixel images go only into the pending lists"))
  image)

;;;; Scene stream

(defconst vesk-2d--scene-opcodes
  '((clear . 1) (background . 2) (group . 3) (delete-group . 4) (shape . 5)
    (label . 6) (image . 7) (delete-item . 8) (rect . 9) (shadow . 10)
    (compact-label . 11))
  "Operations of the scene stream and their opcodes.")

(defconst vesk-2d--rect-flags
  '((fill . #x01) (stroke . #x02) (clip . #x04) (radius . #x20) (stroke-width . #x40))
  "Flag bits of the compact rectangle operation.")

(defun vesk-2d--slots (cmd from count)
  "COUNT floats of the command CMD from slot FROM, as a list."
  (append (substring cmd from (+ from count)) nil))

(defun vesk-2d--slots-zero-p (cmd slots)
  "Whether every slot of CMD in the list SLOTS is zero."
  (cl-every (lambda (i) (zerop (aref cmd i))) slots))

(defun vesk-2d--nonzero-p (values)
  "Whether any number of the list VALUES is not zero."
  (cl-some (lambda (v) (/= v 0)) values))

(defun vesk-2d--compact-shape (who stream header cmd)
  "Append the shape CMD as a compact rectangle or shadow item to STREAM.
HEADER is the item header; WHO signals when CMD has no compact form."
  (let* ((kind (round (aref cmd (vesk-2d--slot 'kind))))
         (fill (vesk-2d--slots cmd (vesk-2d--slot 'fill) 4))
         (stroke (vesk-2d--slots cmd (vesk-2d--slot 'stroke) 4))
         (clip (vesk-2d--slots cmd (vesk-2d--slot 'clip) 4))
         (rounded (= kind (alist-get 'rounded-rect vesk-2d--kinds)))
         (width (/= (aref cmd (vesk-2d--slot 'line-width)) 0))
         (clipped (vesk-2d--nonzero-p clip))
         (parts `((fill . ,(vesk-2d--nonzero-p fill))
                  (stroke . ,(vesk-2d--nonzero-p stroke))
                  (clip . ,clipped) (radius . ,rounded) (stroke-width . ,width))))
    (cond
     ((and (memq kind (list (alist-get 'rect vesk-2d--kinds)
                            (alist-get 'rounded-rect vesk-2d--kinds)))
           (vesk-2d--slots-zero-p
            cmd (append (unless rounded (list (vesk-2d--slot 'detail)))
                        (number-sequence (1+ (vesk-2d--slot 'height))
                                         (1- (vesk-2d--slot 'detail)))
                        (list (vesk-2d--slot 'gradient))
                        (number-sequence (vesk-2d--slot 'gradient-geometry)
                                         (1- vesk-2d--cmd-floats)))))
      (vesk-2d--emit stream (alist-get 'rect vesk-2d--scene-opcodes) header
                     (vesk-2d--u32 (cl-loop for (part . on) in parts when on
                                            sum (alist-get part vesk-2d--rect-flags)))
                     (vesk-2d--u32 (vesk-2d--rgba8 fill))
                     (vesk-2d--u32 (vesk-2d--rgba8 stroke))
                     (vesk-2d--pool-floats
                      stream (append (vesk-2d--slots cmd (vesk-2d--slot 'x) 4)
                                     (if rounded
                                         (list (aref cmd (vesk-2d--slot 'detail))))
                                     (if width
                                         (list (aref cmd (vesk-2d--slot 'line-width))))
                                     (if clipped clip)))))
     ((and (= kind (alist-get 'shadow vesk-2d--kinds))
           (vesk-2d--slots-zero-p
            cmd (append (number-sequence (1+ (vesk-2d--slot 'spread))
                                         (1- (vesk-2d--slot 'detail)))
                        (list (vesk-2d--slot 'line-width) (vesk-2d--slot 'gradient))
                        (number-sequence (vesk-2d--slot 'stroke)
                                         (1- vesk-2d--cmd-floats)))))
      (vesk-2d--emit stream (alist-get 'shadow vesk-2d--scene-opcodes) header
                     (vesk-2d--u32 (vesk-2d--rgba8 fill))
                     (vesk-2d--pool-floats
                      stream (append (vesk-2d--slots cmd (vesk-2d--slot 'x) 6)
                                     (list (aref cmd (vesk-2d--slot 'detail)))))))
     (t (vesk-2d--fail who "only rectangles without gradient and shadows \
without stroke or clip have a compact form")))))

(defun vesk-2d--scene-item (who stream op)
  "Append the item operation OP, given to WHO, to STREAM."
  (cl-destructuring-bind (&key item (group 0) (layer 0) (order 0)
                               shape label image compact)
      op
    (let ((header (concat (vesk-2d--u32 (vesk-2d--id who :item item))
                          (vesk-2d--u32 (vesk-2d--id who :group group))
                          (vesk-2d--u32 (vesk-2d--layer who layer))
                          (vesk-2d--u32 (vesk-2d--id who :order order)))))
      (unless (= 1 (cl-count-if #'identity (list shape label image)))
        (vesk-2d--fail who "item %S needs one of :shape, :label or :image" item))
      (cond
       (shape
        (unless (and (vectorp shape) (= (length shape) vesk-2d--cmd-floats))
          (vesk-2d--fail who "item %S: :shape must be one command, not %S"
                         item shape))
        (vesk-2d--check-shape who shape)
        (if compact
            (vesk-2d--compact-shape who stream header shape)
          (vesk-2d--emit stream (alist-get 'shape vesk-2d--scene-opcodes) header
                         (vesk-2d--pool-floats stream (append shape nil)))))
       (label
        (unless (vesk-2d-label-p label)
          (vesk-2d--fail who "item %S: not a label: %S" item label))
        (if compact
            (vesk-2d--emit stream (alist-get 'compact-label vesk-2d--scene-opcodes)
                           header (vesk-2d--compact-label-fields stream label))
          (vesk-2d--emit stream (alist-get 'label vesk-2d--scene-opcodes) header
                         (vesk-2d--u32 (vesk-2d--label-align label))
                         (vesk-2d--u32 (vesk-2d--label-flags label))
                         (vesk-2d--pool-floats
                          stream (append (list (vesk-2d--label-x label)
                                               (vesk-2d--label-y label)
                                               (vesk-2d--label-size label))
                                         (vesk-2d--label-color label)
                                         (or (vesk-2d--label-clip label)
                                             (make-list 4 0.0))))
                         (vesk-2d--pool-string stream (vesk-2d--label-text label))
                         (vesk-2d--pool-string stream
                                               (vesk-2d--label-family label)))))
       (t
        (when compact
          (vesk-2d--fail who "item %S: images have no compact form" item))
        (vesk-2d--file-image who image)
        (vesk-2d--emit stream (alist-get 'image vesk-2d--scene-opcodes) header
                       (vesk-2d--pool-floats
                        stream (append (vesk-2d--image-floats image)
                                       (or (vesk-2d--image-clip image)
                                           (make-list 4 0.0))))
                       (vesk-2d--pool-string stream (vesk-2d--image-file image))))))))

(defun vesk-2d--scene-group (who stream op)
  "Append the group operation OP, given to WHO, to STREAM."
  (cl-destructuring-bind (&key group (parent 0) (layer 0) (visible t)
                               (translate '(0 0)) (scale 1) (opacity 1) clip)
      op
    (vesk-2d--emit stream (alist-get 'group vesk-2d--scene-opcodes)
                   (vesk-2d--u32 (vesk-2d--integer who :group group
                                                   1 vesk-2d--max-u32))
                   (vesk-2d--u32 (vesk-2d--id who :parent parent))
                   (vesk-2d--u32 (vesk-2d--layer who layer))
                   (vesk-2d--u32 (if visible 1 0))
                   (vesk-2d--pool-floats
                    stream (append (vesk-2d--point who :translate translate)
                                   (list (vesk-2d--number who :scale scale 0)
                                         (vesk-2d--number who :opacity opacity 0 1))
                                   (or (vesk-2d--box who :clip clip)
                                       (make-list 4 0.0)))))))

(defun vesk-2d--scene-op (stream op)
  "Append the scene operation OP to STREAM."
  (let ((who 'vesk-2d-encode-scene))
    (pcase op
      ('(:clear) (vesk-2d--emit stream (alist-get 'clear vesk-2d--scene-opcodes)))
      (`(:background ,color)
       (vesk-2d--emit stream (alist-get 'background vesk-2d--scene-opcodes)
                      (vesk-2d--pool-floats
                       stream (vesk-2d--color
                               who :background
                               (vesk-2d--required who :background color)))))
      (`(:delete-group ,id)
       (vesk-2d--emit stream (alist-get 'delete-group vesk-2d--scene-opcodes)
                      (vesk-2d--u32 (vesk-2d--integer who :delete-group id 1
                                                      vesk-2d--max-u32))))
      (`(:delete-item ,id)
       (vesk-2d--emit stream (alist-get 'delete-item vesk-2d--scene-opcodes)
                      (vesk-2d--u32 (vesk-2d--id who :delete-item id))))
      (`(:group . ,_) (vesk-2d--scene-group who stream op))
      (`(:item . ,_) (vesk-2d--scene-item who stream op))
      (_ (vesk-2d--fail who "unknown scene operation %S" op)))))

(defun vesk-2d-encode-scene (ops)
  "The scene operations OPS as the arguments of \"scene-apply\".
OPS is a list of operations, applied in order; nils are skipped.

  (:clear)                  empty the scene
  (:background COLOUR)      clear each frame to COLOUR
  (:group ID :parent ID :layer N :visible BOOL :translate (X Y)
   :scale S :opacity A :clip (X Y W H))
                            make or change the group ID (1 or more)
  (:delete-group ID)        its items and child groups stay
  (:item ID :group ID :layer N :order N
   :shape CMD | :label LABEL | :image IMAGE  [:compact t])
                            make or replace the item ID
  (:delete-item ID)

A group places everything below it: translated, scaled, faded, clipped
\(the clip in its parent's coordinates) and lifted by its layer.  A
group operation sets every property: those left out take their
defaults (top level, layer 0, visible, no translation, scale 1,
opacity 1, no clip).  An item lies in its group (0 for none), on its
layer; :order sorts the items of one layer.  Replacing an item without
changing its group, layer, order or kind is cheap: only its own data
moves.  Scene images are files.  With :compact, a rectangle or shadow
shape and a label travel in fewer bytes, their colours cut to 8 bits
a channel.

Answer (OPS-BYTES FLOATS STRINGS): a unibyte string of operations, a
vector of floats and a unibyte string of UTF-8 texts and paths."
  (let ((stream (vesk-2d--make-stream)))
    (dolist (op ops)
      (when op (vesk-2d--scene-op stream op)))
    (vesk-2d--stream-result stream)))

(defun vesk-2d-scene-apply (surface ops)
  "Apply the scene operations OPS to SURFACE in one call.
OPS as for `vesk-2d-encode-scene'.  Answer t, or nil when the provider
refuses (the message is in `vesk-last-error')."
  (apply #'vesk-call surface "scene-apply" (vesk-2d-encode-scene ops)))

(defun vesk-2d-scene-stats (surface)
  "SURFACE's scene as (:items N :groups N :revision N), or nil.
The revision counts the successful scene applications."
  (let ((stats (vesk-call surface "scene-stats")))
    (and (vectorp stats) (= (length stats) 3)
         (list :items (truncate (aref stats 0)) :groups (truncate (aref stats 1))
               :revision (truncate (aref stats 2))))))

;;;; Immediate lists

(defconst vesk-2d--meta-opcodes '((label . 1) (image . 2))
  "Records of the submit-frame meta stream and their opcodes.")

(defconst vesk-2d--meta-image-clip 1
  "Flag bit of a meta image record that tells a clip follows.")

(defun vesk-2d-encode-frame (drawables)
  "The shapes, labels and images DRAWABLES as the arguments of \"submit-frame\".
DRAWABLES is a list of shape commands, labels and file images (nested
lists and nils allowed).  Answer (SHAPES META-OPS META-FLOATS STRINGS).
Label colours travel as 8 bits a channel."
  (let ((who 'vesk-2d-encode-frame)
        (stream (vesk-2d--make-stream)))
    (pcase-let ((`(,shapes ,labels ,images) (vesk-2d--sort who drawables)))
      (dolist (label labels)
        (vesk-2d--emit stream (alist-get 'label vesk-2d--meta-opcodes)
                       (vesk-2d--compact-label-fields stream label)))
      (dolist (image images)
        (let ((clip (vesk-2d--image-clip (vesk-2d--file-image who image))))
          (vesk-2d--emit stream (alist-get 'image vesk-2d--meta-opcodes)
                         (vesk-2d--u32 (if clip vesk-2d--meta-image-clip 0))
                         (vesk-2d--pool-floats
                          stream (append (vesk-2d--image-floats image) clip))
                         (vesk-2d--pool-string stream (vesk-2d--image-file image)))))
      (cons shapes (vesk-2d--stream-result stream)))))

(defun vesk-2d-submit-frame (surface drawables)
  "Show exactly DRAWABLES on SURFACE, in one call.
DRAWABLES as for `vesk-2d-encode-frame'.  The pending lists are left
alone.  Answer t, or nil when the provider refuses."
  (apply #'vesk-call surface "submit-frame" (vesk-2d-encode-frame drawables)))

(defun vesk-2d-set-shapes (surface shapes)
  "Make SHAPES the pending shape commands of SURFACE.
SHAPES as for `vesk-2d-encode-shapes'.  Answer t, or nil."
  (vesk-call surface "set-shapes" (vesk-2d-encode-shapes shapes)))

(defun vesk-2d-submit (surface shapes)
  "Make SHAPES the pending shape commands of SURFACE and commit.
SHAPES as for `vesk-2d-encode-shapes'.  Answer t, or nil."
  (vesk-call surface "submit" (vesk-2d-encode-shapes shapes)))

(defun vesk-2d-add-label (surface label)
  "Add LABEL, made by `vesk-2d-label', to SURFACE's pending labels.
Answer t, or nil."
  (unless (vesk-2d-label-p label)
    (vesk-2d--fail 'vesk-2d-add-label "not a label: %S" label))
  (apply #'vesk-call surface "add-label"
         (vesk-2d--label-x label) (vesk-2d--label-y label)
         (vesk-2d--label-size label) (vesk-2d--label-align label)
         (append (vesk-2d--label-color label)
                 (or (vesk-2d--label-clip label) (make-list 4 0.0))
                 (list (vesk-2d--label-text label) (vesk-2d--label-family label)
                       (vesk-2d--label-flags label)))))

(defun vesk-2d-add-image (surface image)
  "Add IMAGE, made by `vesk-2d-image', to SURFACE's pending images.
Answer t, or nil."
  (unless (vesk-2d-image-p image)
    (vesk-2d--fail 'vesk-2d-add-image "not an image: %S" image))
  (apply #'vesk-call surface "add-image"
         (append (vesk-2d--image-floats image)
                 (or (vesk-2d--image-clip image) (make-list 4 0.0))
                 (if (vesk-2d--image-file image)
                     (list (vesk-2d--image-file image))
                   (list (vesk-2d--image-pixels image)
                         (vesk-2d--image-pixel-width image)
                         (vesk-2d--image-pixel-height image))))))

(defun vesk-2d-clear-labels (surface)
  "Empty SURFACE's pending labels.  Answer t, or nil."
  (vesk-call surface "clear-labels"))

(defun vesk-2d-clear-images (surface)
  "Empty SURFACE's pending images.  Answer t, or nil."
  (vesk-call surface "clear-images"))

(defun vesk-2d-commit (surface)
  "Show SURFACE's pending lists.  Answer t, or nil."
  (vesk-call surface "commit"))

(defun vesk-2d-stage (surface drawables)
  "Make DRAWABLES the pending lists of SURFACE, replacing what was there.
DRAWABLES is a list of shape commands, labels and images (nested lists
and nils allowed); nothing shows until `vesk-2d-commit'.  Answer t, or
nil at the first call the provider refuses."
  (pcase-let ((`(,shapes ,labels ,images) (vesk-2d--sort 'vesk-2d-stage drawables)))
    (and (vesk-call surface "set-shapes" shapes)
         (vesk-2d-clear-labels surface)
         (vesk-2d-clear-images surface)
         (cl-every (lambda (label) (vesk-2d-add-label surface label)) labels)
         (cl-every (lambda (image) (vesk-2d-add-image surface image)) images))))

;;;; Text

(defun vesk-2d-measure-text (surface text size &optional family flags)
  "Measure TEXT at SIZE pixels with SURFACE's text engine.
FAMILY is a font stack and FLAGS text flags, as for `vesk-2d-label'.
Answer [WIDTH HEIGHT ASCENT DESCENT] as `vesk-measure-text' does, or nil."
  (let ((who 'vesk-2d-measure-text))
    (unless (stringp text)
      (vesk-2d--fail who "the text must be a string, not %S" text))
    (vesk-call surface "measure-text" text (vesk-2d--number who 'size size 0)
               family (vesk-2d--text-flags who flags))))

(provide 'vesk-2d)
;;; vesk-2d.el ends here
