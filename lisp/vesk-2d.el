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
;; Marker sets and polylines hold many points in one item.
;; `vesk-2d-hit' answers the item under a point and `vesk-2d-group-point'
;; maps points into a group.  `vesk-2d-encode-scene',
;; `vesk-2d-encode-frame' and `vesk-2d-encode-shapes' answer the encoded
;; arguments without sending them.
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

(defconst vesk-2d--color-memory 256
  "How many colour strings `vesk-2d--color' remembers.")

(defvar vesk-2d--colors (make-hash-table :test #'equal)
  "Colour strings read before and their (R G B A): names are slow to read.")

(defun vesk-2d--read-color (spec)
  "The colour SPEC as (R G B A), remembered when SPEC is a string; or nil.
The list is shared: it must not be changed."
  (if (not (stringp spec))
      (vesk-color spec)
    (or (gethash spec vesk-2d--colors)
        (let ((rgba (vesk-color spec)))
          (when rgba
            (when (>= (hash-table-count vesk-2d--colors) vesk-2d--color-memory)
              (clrhash vesk-2d--colors))
            (puthash (copy-sequence spec) rgba vesk-2d--colors))
          rgba))))

(defun vesk-2d--color (who key spec &optional opacity)
  "SPEC given for KEY to WHO as (R G B A), its alpha times OPACITY.
Nil stays nil.  Without OPACITY the list may be shared: it must not be
changed."
  (when spec
    (let ((rgba (or (vesk-2d--read-color spec)
                    (vesk-2d--fail who "%s is not a colour: %S" key spec))))
      (if (or (null opacity) (= opacity 1))
          rgba
        (append (butlast rgba) (list (* (nth 3 rgba) opacity)))))))

(defun vesk-2d-color (spec)
  "The colour SPEC as a list (R G B A) of floats from 0 to 1.
SPEC is a colour name such as \"steel blue\", a hex string \"#rgb\",
\"#rrggbb\" or \"#rrggbbaa\" (the last two digits are the alpha), any
other form `color-values-from-color-spec' reads, or a list (R G B) or
\(R G B A) of numbers from 0 to 1.  Signal an error for anything else."
  (or (vesk-color spec)
      (vesk-2d--fail 'vesk-2d-color "not a colour: %S" spec)))

(defun vesk-2d--rgba8 (rgba &optional from)
  "The colour RGBA packed into 32 bits, red in the lowest byte.
RGBA is a list of four numbers, or a vector holding them from FROM on.
Nil is 0."
  (if (listp rgba)
      (cl-loop for c in rgba for shift from 0 by 8
               sum (ash (round (* c 255)) shift))
    (cl-loop for i from 0 below 4
             sum (ash (round (* (aref rgba (+ from i)) 255)) (* 8 i)))))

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

(defun vesk-2d--command (who kind geometry &optional detail line-width
                                fill stroke clip gradient opacity)
  "A shape command of KIND from WHO's arguments.
GEOMETRY is the list of floats from the points slot on; DETAIL goes into
the detail slot (corner radius or character), LINE-WIDTH into the
line-width slot; FILL, STROKE, CLIP, GRADIENT and OPACITY are the paint
keywords.  Positional, so that making many shapes conses little."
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
                      (and rounded (float radius)) stroke-width
                      fill stroke clip gradient opacity)))

(cl-defun vesk-2d-circle (&key center radius fill stroke stroke-width clip
                               gradient opacity)
  "A circle around CENTER (X Y) with RADIUS.
FILL, STROKE, STROKE-WIDTH, CLIP, GRADIENT and OPACITY as for
`vesk-2d-rect'."
  (let ((who 'vesk-2d-circle))
    (vesk-2d--command who 'circle
                      (append (vesk-2d--point who :center center)
                              (list (vesk-2d--number who :radius radius 0)))
                      nil stroke-width fill stroke clip gradient opacity)))

(cl-defun vesk-2d-line (&key from to stroke stroke-width clip opacity)
  "A line segment from FROM (X Y) to TO (X Y) in the colour STROKE.
STROKE-WIDTH is its width (at least one pixel is drawn); CLIP and
OPACITY as for `vesk-2d-rect'."
  (let ((who 'vesk-2d-line))
    (vesk-2d--command who 'line
                      (append (vesk-2d--point who :from from)
                              (vesk-2d--point who :to to))
                      nil stroke-width nil stroke clip nil opacity)))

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
                      nil stroke-width nil stroke clip nil opacity)))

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
                      nil stroke-width fill stroke clip gradient opacity)))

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
                      nil stroke-width fill stroke clip gradient opacity)))

(cl-defun vesk-2d-glyph (&key char (x 0) (y 0) (w 8) (h 8) fill clip gradient
                              opacity)
  "The character CHAR of the built-in 8x8 bitmap font in a W by H cell.
CHAR is a printable ASCII character (32 to 126); X Y is the cell's
top-left corner.  FILL is its colour; CLIP, GRADIENT and OPACITY as
for `vesk-2d-rect'."
  (let ((who 'vesk-2d-glyph))
    (vesk-2d--command who 'glyph
                      (vesk-2d--xywh who x y w h)
                      (float (vesk-2d--integer who :char char 32 126)) nil
                      fill nil clip gradient opacity)))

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
                      (vesk-2d--number who :radius radius 0) nil
                      fill nil clip nil opacity)))

(defun vesk-2d-background (color)
  "A command that clears an immediate-list frame to COLOR.
It draws nothing itself, and nothing at all in a scene."
  (vesk-2d--command 'vesk-2d-background 'background nil nil nil
                    (vesk-2d--required 'vesk-2d-background 'color color)))

(defun vesk-2d--numbers-p (numbers)
  "Whether NUMBERS is a list or a vector of numbers only."
  (if (vectorp numbers)
      (let ((i (1- (length numbers))))
        (while (and (>= i 0) (numberp (aref numbers i)))
          (setq i (1- i)))
        (< i 0))
    (and (proper-list-p numbers) (cl-every #'numberp numbers))))

(defun vesk-2d--check-shape (who shape)
  "Signal unless SHAPE, given to WHO, is a vector of whole commands."
  (unless (and (vectorp shape) (zerop (% (length shape) vesk-2d--cmd-floats))
               (vesk-2d--numbers-p shape))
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
default to the pixel size.  Pixel images go into the pending lists
\(`vesk-2d-stage', `vesk-2d-add-image') and scenes, not into frames
\(`vesk-2d-submit-frame').  RADIUS rounds the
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

;; Operations go into one unibyte string and floats into one vector, both
;; grown by doubling, so that encoding makes no string per field and no
;; list of floats: most of the time it took went to collecting them.

(cl-defstruct (vesk-2d--stream (:constructor vesk-2d--make-stream)
                               (:copier nil))
  "A byte stream being encoded, with its float and string pools.
OPS and FLOATS hold room to grow; only their first OP-BYTES bytes and
FLOAT-COUNT floats are used.  STRINGS are the pool's byte strings, newest
first."
  (ops (make-string 1024 0)) (op-bytes 0)
  (floats (make-vector 1024 0.0)) (float-count 0)
  (strings nil) (string-bytes 0)
  (string-offsets (make-hash-table :test #'equal)))

(defun vesk-2d--room (pool used more)
  "POOL, a unibyte string or a vector, with room for MORE after USED.
Answer POOL itself when it has the room, else a copy of its first USED
elements twice as large, or exactly large enough when that is more."
  (let ((size (length pool))
        (need (+ used more)))
    (cond ((<= need size) pool)
          ((stringp pool)
           (concat (substring pool 0 used) (make-string (- (max need (* 2 size)) used) 0)))
          (t
           ;; One allocation: a float vector of a large marker set can
           ;; be most of what a call allocates.
           (let ((grown (make-vector (max need (* 2 size)) 0.0)))
             (dotimes (i used)
               (aset grown i (aref pool i)))
             grown)))))

(defsubst vesk-2d--put-u32 (bytes at n)
  "Write N into BYTES at AT as 32 little-endian bits; answer AT + 4.
Negative N is written in two's complement."
  (let ((n (logand n vesk-2d--max-u32)))
    (aset bytes at (logand n 255))
    (aset bytes (+ at 1) (logand (ash n -8) 255))
    (aset bytes (+ at 2) (logand (ash n -16) 255))
    (aset bytes (+ at 3) (ash n -24))
    (+ at 4)))

(defun vesk-2d--emit (stream opcode &rest fields)
  "Append to STREAM an operation of OPCODE followed by FIELDS.
Each field is an integer, or a list of integers such as an item header
or a pooled string's (OFFSET LENGTH); each integer takes 32 bits."
  (let ((size 1))
    (dolist (field fields)
      (setq size (+ size (* 4 (if (consp field) (length field) 1)))))
    (let* ((at (vesk-2d--stream-op-bytes stream))
           (ops (vesk-2d--room (vesk-2d--stream-ops stream) at size)))
      (setf (vesk-2d--stream-ops stream) ops
            (vesk-2d--stream-op-bytes stream) (+ at size))
      (aset ops at opcode)
      (setq at (1+ at))
      (dolist (field fields)
        (if (consp field)
            (dolist (n field)
              (setq at (vesk-2d--put-u32 ops at n)))
          (setq at (vesk-2d--put-u32 ops at field)))))))

(defun vesk-2d--pool-floats (stream &rest parts)
  "Append PARTS to STREAM's float pool; answer the offset of the first.
Each part is a number, a list or a vector of numbers, or nil."
  (let ((count 0))
    (dolist (part parts)
      (setq count (+ count (if (numberp part) 1 (length part)))))
    (let* ((at (vesk-2d--stream-float-count stream))
           (pool (vesk-2d--room (vesk-2d--stream-floats stream) at count))
           (i at))
      (setf (vesk-2d--stream-floats stream) pool
            (vesk-2d--stream-float-count stream) (+ at count))
      (dolist (part parts)
        (cond ((numberp part) (aset pool i part) (setq i (1+ i)))
              ((listp part) (dolist (v part) (aset pool i v) (setq i (1+ i))))
              (t (dotimes (k (length part))
                   (aset pool (+ i k) (aref part k)))
                 (setq i (+ i (length part))))))
      at)))

(defun vesk-2d--pool-bytes (stream bytes)
  "Put the unibyte string BYTES into STREAM's string pool.
Answer its (OFFSET LENGTH).  Equal byte strings share their bytes; the
empty string takes none."
  (let* ((offsets (vesk-2d--stream-string-offsets stream))
         (offset (cond ((zerop (length bytes)) 0)
                       ((gethash bytes offsets))
                       (t (push bytes (vesk-2d--stream-strings stream))
                          (prog1 (puthash bytes (vesk-2d--stream-string-bytes stream)
                                          offsets)
                            (cl-incf (vesk-2d--stream-string-bytes stream)
                                     (length bytes)))))))
    (list offset (length bytes))))

(defun vesk-2d--pool-string (stream text)
  "Put TEXT into STREAM's string pool as UTF-8; answer its (OFFSET LENGTH).
Nil takes no bytes, as the empty string."
  (vesk-2d--pool-bytes stream (encode-coding-string (or text "") 'utf-8)))

(defun vesk-2d--used (pool count)
  "The first COUNT elements of POOL: POOL itself when that is all of it."
  (if (= count (length pool)) pool (substring pool 0 count)))

(defun vesk-2d--stream-result (stream)
  "STREAM's operations, float pool and string pool, ready to send."
  (list (vesk-2d--used (vesk-2d--stream-ops stream) (vesk-2d--stream-op-bytes stream))
        (vesk-2d--used (vesk-2d--stream-floats stream) (vesk-2d--stream-float-count stream))
        (apply #'concat (reverse (vesk-2d--stream-strings stream)))))

(defun vesk-2d--compact-label-fields (stream label)
  "The fields of LABEL that compact text records share, pooled in STREAM.
Align, flags, RGBA8 colour, float offset, text and family."
  (let ((clip (vesk-2d--label-clip label)))
    (append (list (vesk-2d--label-align label)
                  (logior (vesk-2d--label-flags label) (if clip vesk-2d--clip-present 0))
                  (vesk-2d--rgba8 (vesk-2d--label-color label))
                  (vesk-2d--pool-floats stream (vesk-2d--label-x label)
                                        (vesk-2d--label-y label)
                                        (vesk-2d--label-size label) clip))
            (vesk-2d--pool-string stream (vesk-2d--label-text label))
            (vesk-2d--pool-string stream (vesk-2d--label-family label)))))

(defun vesk-2d--image-floats (image)
  "X, Y, W, H, radius and opacity of IMAGE."
  (list (vesk-2d--image-x image) (vesk-2d--image-y image)
        (vesk-2d--image-w image) (vesk-2d--image-h image)
        (vesk-2d--image-radius image) (vesk-2d--image-opacity image)))

(defun vesk-2d--image-of (who image)
  "IMAGE given to WHO, which must be an image."
  (unless (vesk-2d-image-p image)
    (vesk-2d--fail who "not an image: %S" image))
  image)

;;;; Scene stream

(defconst vesk-2d--scene-opcodes
  '((clear . 1) (background . 2) (group . 3) (delete-group . 4) (shape . 5)
    (label . 6) (image . 7) (delete-item . 8) (rect . 9) (shadow . 10)
    (compact-label . 11) (markers . 12) (polyline . 13) (points . 14)
    (update-group . 15) (delete-group-contents . 16) (circle . 17)
    (pixel-image . 18) (markers-bytes . 19) (polyline-bytes . 20) (points-bytes . 21))
  "Operations of the scene stream and their opcodes.")

(defun vesk-2d--opcode (name)
  "The opcode of the scene operation NAME."
  (alist-get name vesk-2d--scene-opcodes))

(defconst vesk-2d--compact-flags
  '((fill . #x01) (stroke . #x02) (clip . #x04) (radius . #x20) (stroke-width . #x40))
  "Flag bits of the compact rectangle and circle operations.")

(defconst vesk-2d--marker-shapes '(circle square diamond triangle cross plus)
  "Marks of a marker set, each coded by its position; triangles point up.")

(defconst vesk-2d--marker-flags
  '((fill . #x01) (stroke . #x02) (clip . #x04) (sizes . #x08) (scaling . #x10)
    (colors . #x20))
  "Flag bits of the marker set operation.")

(defconst vesk-2d--polyline-flags '((scaling . #x01) (fill . #x02) (clip . #x04))
  "Flag bits of the polyline operation.")

(defconst vesk-2d--group-mask
  '((parent . #x01) (layer . #x02) (visible . #x04) (translate . #x08)
    (scale . #x10) (opacity . #x20) (clip . #x40) (keep-strokes . #x80))
  "Bits of the group update operation that say which properties it sets.")

(defconst vesk-2d--group-flags '((visible . #x01) (keep-strokes . #x02))
  "Flag bits of the group update operation.")

(defmacro vesk-2d--bits (table &rest parts)
  "The bits of TABLE named by PARTS, (NAME ON) pairs, whose ON is not nil."
  `(logior ,@(mapcar (lambda (part)
                       `(if ,(cadr part) (alist-get ',(car part) ,table) 0))
                     parts)))

(defun vesk-2d--slots-zero-p (cmd slots)
  "Whether every slot of CMD in the list SLOTS is zero."
  (while (and slots (zerop (aref cmd (car slots))))
    (setq slots (cdr slots)))
  (null slots))

(defun vesk-2d--span-zero-p (cmd from count)
  "Whether the COUNT slots of CMD from FROM on are all zero."
  (let ((i (+ from count -1)))
    (while (and (>= i from) (zerop (aref cmd i)))
      (setq i (1- i)))
    (< i from)))

(defconst vesk-2d--compact-unused
  (let ((tail (cons (vesk-2d--slot 'gradient)
                    (number-sequence (vesk-2d--slot 'gradient-geometry)
                                     (1- vesk-2d--cmd-floats)))))
    `((rect ,@(number-sequence (1+ (vesk-2d--slot 'height))
                               (1- (vesk-2d--slot 'detail)))
            ,@tail)
      (circle ,@(number-sequence (1+ (vesk-2d--slot 'radius))
                                 (vesk-2d--slot 'detail))
              ,@tail)
      (shadow ,@(number-sequence (1+ (vesk-2d--slot 'spread))
                                 (1- (vesk-2d--slot 'detail)))
              ,(vesk-2d--slot 'line-width) ,(vesk-2d--slot 'gradient)
              ,@(number-sequence (vesk-2d--slot 'stroke) (1- vesk-2d--cmd-floats)))))
  "Slots of a command that must be zero for its compact form, by kind.
A rectangle without rounding also needs a zero detail slot.")

(defun vesk-2d--compact-shape (who stream header cmd)
  "Append the shape CMD as a compact rectangle, circle or shadow to STREAM.
HEADER is the item header; WHO signals when CMD has no compact form."
  (let* ((kind (car (rassq (round (aref cmd (vesk-2d--slot 'kind))) vesk-2d--kinds)))
         (form (if (eq kind 'rounded-rect) 'rect kind))
         (rounded (eq kind 'rounded-rect))
         (unused (alist-get form vesk-2d--compact-unused)))
    (cond
     ((not (and unused
                (vesk-2d--slots-zero-p cmd unused)
                (or (not (eq kind 'rect))
                    (zerop (aref cmd (vesk-2d--slot 'detail))))))
      (vesk-2d--fail who "only rectangles and circles without gradient and \
shadows without stroke or clip have a compact form"))
     ((eq form 'shadow)
      (vesk-2d--emit stream (vesk-2d--opcode 'shadow) header
                     (vesk-2d--rgba8 cmd (vesk-2d--slot 'fill))
                     (vesk-2d--pool-floats
                      stream (substring cmd (vesk-2d--slot 'x) (+ (vesk-2d--slot 'x) 6))
                      (aref cmd (vesk-2d--slot 'detail)))))
     (t
      (let ((width (/= (aref cmd (vesk-2d--slot 'line-width)) 0))
            (clipped (not (vesk-2d--span-zero-p cmd (vesk-2d--slot 'clip) 4)))
            (x (vesk-2d--slot 'x)))
        (vesk-2d--emit stream (vesk-2d--opcode form) header
                       (vesk-2d--bits
                        vesk-2d--compact-flags
                        (fill (not (vesk-2d--span-zero-p cmd (vesk-2d--slot 'fill) 4)))
                        (stroke (not (vesk-2d--span-zero-p cmd (vesk-2d--slot 'stroke) 4)))
                        (clip clipped) (radius rounded) (stroke-width width))
                       (vesk-2d--rgba8 cmd (vesk-2d--slot 'fill))
                       (vesk-2d--rgba8 cmd (vesk-2d--slot 'stroke))
                       (vesk-2d--pool-floats
                        stream (substring cmd x (+ x (if (eq form 'circle) 3 4)))
                        (and rounded (aref cmd (vesk-2d--slot 'detail)))
                        (and width (aref cmd (vesk-2d--slot 'line-width)))
                        (and clipped (substring cmd (vesk-2d--slot 'clip)
                                                (+ 4 (vesk-2d--slot 'clip)))))))))))

(defun vesk-2d--item-header (who key id group layer order)
  "The header of the item ID given for KEY to WHO: ID, GROUP, LAYER, ORDER."
  (list (vesk-2d--id who key id) (vesk-2d--id who :group group)
        (vesk-2d--layer who layer) (vesk-2d--id who :order order)))

(defun vesk-2d--scene-item (who stream op)
  "Append the item operation OP, given to WHO, to STREAM."
  (cl-destructuring-bind (&key item (group 0) (layer 0) (order 0)
                               shape label image compact)
      op
    (let ((header (vesk-2d--item-header who :item item group layer order)))
      (unless (= 1 (+ (if shape 1 0) (if label 1 0) (if image 1 0)))
        (vesk-2d--fail who "item %S needs one of :shape, :label or :image" item))
      (cond
       (shape
        (unless (and (vectorp shape) (= (length shape) vesk-2d--cmd-floats))
          (vesk-2d--fail who "item %S: :shape must be one command, not %S"
                         item shape))
        (vesk-2d--check-shape who shape)
        (if compact
            (vesk-2d--compact-shape who stream header shape)
          (vesk-2d--emit stream (vesk-2d--opcode 'shape) header
                         (vesk-2d--pool-floats stream shape))))
       (label
        (unless (vesk-2d-label-p label)
          (vesk-2d--fail who "item %S: not a label: %S" item label))
        (if compact
            (vesk-2d--emit stream (vesk-2d--opcode 'compact-label) header
                           (vesk-2d--compact-label-fields stream label))
          (vesk-2d--emit stream (vesk-2d--opcode 'label) header
                         (vesk-2d--label-align label)
                         (vesk-2d--label-flags label)
                         (vesk-2d--pool-floats
                          stream (vesk-2d--label-x label) (vesk-2d--label-y label)
                          (vesk-2d--label-size label) (vesk-2d--label-color label)
                          (or (vesk-2d--label-clip label) (make-list 4 0.0)))
                         (vesk-2d--pool-string stream (vesk-2d--label-text label))
                         (vesk-2d--pool-string stream
                                               (vesk-2d--label-family label)))))
       (t
        (when compact
          (vesk-2d--fail who "item %S: images have no compact form" item))
        (vesk-2d--image-of who image)
        (let ((floats (vesk-2d--pool-floats
                       stream (vesk-2d--image-floats image)
                       (or (vesk-2d--image-clip image) (make-list 4 0.0)))))
          (if (vesk-2d--image-file image)
              (vesk-2d--emit stream (vesk-2d--opcode 'image) header floats
                             (vesk-2d--pool-string stream (vesk-2d--image-file image)))
            (vesk-2d--emit stream (vesk-2d--opcode 'pixel-image) header floats
                           (vesk-2d--image-pixel-width image)
                           (vesk-2d--image-pixel-height image)
                           (vesk-2d--pool-bytes stream
                                                (vesk-2d--image-pixels image))))))))))

(defun vesk-2d--float32-bits (number)
  "The bits of the single float nearest to NUMBER, ties to even."
  (let* ((v (float number))
         (a (abs v))
         (sign (if (< (copysign 1.0 v) 0) #x80000000 0)))
    (logior sign
            (cond ((isnan v) #x7FC00000)
                  ((= a 0) 0)
                  ((= a 1.0e+INF) #x7F800000)
                  (t (let* ((m (frexp a))
                            (exponent (+ (cdr m) 126)))
                       (if (> exponent 0)
                           ;; A mantissa rounded up to 2^24 carries into
                           ;; the exponent, and past the largest into
                           ;; infinity.
                           (min #x7F800000 (+ (ash exponent 23)
                                              (round (ldexp (car m) 24))
                                              (- #x800000)))
                         (round (ldexp a 149)))))))))

(defun vesk-2d-floats-to-bytes (numbers)
  "NUMBERS, a list or vector, as a unibyte string of float32 values.
Each number takes 4 little-endian bytes, rounded as the provider
rounds the floats it is given.  Marker sets, polylines and point
ranges take such strings for their coordinates and sizes as they are."
  (unless (vesk-2d--numbers-p numbers)
    (vesk-2d--fail 'vesk-2d-floats-to-bytes "not a list or vector of numbers: %S"
                   numbers))
  (let ((bytes (make-string (* 4 (length numbers)) 0))
        (at 0))
    (mapc (lambda (v)
            (setq at (vesk-2d--put-u32 bytes at (vesk-2d--float32-bits v))))
          numbers)
    bytes))

(defun vesk-2d--coordinates (who key value &optional count min)
  "VALUE given for KEY to WHO, a list or vector of numbers; answer it.
It holds COUNT numbers when COUNT is given, none below MIN when MIN is.
VALUE may also be a unibyte string of float32 values, 4 bytes each,
which is not read: it must hold exactly COUNT of them."
  (cond
   ((stringp value)
    (when (multibyte-string-p value)
      (vesk-2d--fail who "%s must be a unibyte string, not a multibyte one" key))
    (unless (zerop (% (length value) 4))
      (vesk-2d--fail who "%s holds %d bytes, not a multiple of 4" key (length value)))
    (when (and count (/= (length value) (* 4 count)))
      (vesk-2d--fail who "%s must hold %d numbers, not %d"
                     key count (/ (length value) 4))))
   (t
    (unless (vesk-2d--numbers-p value)
      (vesk-2d--fail who "%s must be a list or vector of numbers" key))
    (when (and count (/= (length value) count))
      (vesk-2d--fail who "%s must hold %d numbers, not %d" key count (length value)))
    (when (and min (cl-some (lambda (v) (< v min)) value))
      (vesk-2d--fail who "%s must hold numbers of at least %s" key min))))
  value)

(defun vesk-2d--float-count (value)
  "How many floats VALUE holds: a sequence, or a string of float32 bytes."
  (if (stringp value) (/ (length value) 4) (length value)))

(defun vesk-2d--as-bytes (value)
  "VALUE, numbers or a string of float32 bytes, as such a string."
  (if (stringp value) value (vesk-2d-floats-to-bytes value)))

(defun vesk-2d--point-count (who op)
  "The number of points whose :x and :y the operation OP gave to WHO.
Both are required; nil is a list of no points."
  (dolist (key '(:x :y))
    (unless (plist-member op key)
      (vesk-2d--fail who "%s is required" key)))
  (let ((count (vesk-2d--float-count (vesk-2d--coordinates who :x (plist-get op :x)))))
    (vesk-2d--coordinates who :y (plist-get op :y) count)
    (when (> count vesk-2d--max-u32)
      (vesk-2d--fail who "more than %d points" vesk-2d--max-u32))
    count))

(defun vesk-2d--point-colors (who colors count)
  "COLORS given to WHO for COUNT points as RGBA8 bytes, red first.
COLORS is a list or vector of COUNT colours, or a unibyte string of at
least COUNT times 4 bytes, used as it is."
  (cond
   ((stringp colors)
    (when (multibyte-string-p colors)
      (vesk-2d--fail who ":colors must be a unibyte string, not a multibyte one"))
    (when (< (length colors) (* 4 count))
      (vesk-2d--fail who ":colors holds %d bytes, %d points need %d"
                     (length colors) count (* 4 count)))
    colors)
   ((and (or (vectorp colors) (proper-list-p colors)) (= (length colors) count))
    (let ((bytes (make-string (* 4 count) 0))
          (at 0))
      (mapc (lambda (c)
              (setq at (vesk-2d--put-u32
                        bytes at (vesk-2d--rgba8
                                  (vesk-2d--color who :colors
                                                  (vesk-2d--required who :colors c))))))
            colors)
      bytes))
   (t (vesk-2d--fail who ":colors must be a list of %d colours or a unibyte \
string of RGBA8 bytes" count))))

(defun vesk-2d--stroke-width (who stroke width)
  "The stroke WIDTH given to WHO: 1 when only STROKE is given, else 0."
  (cond (width (vesk-2d--number who :stroke-width width 0))
        (stroke 1.0)
        (t 0.0)))

(defun vesk-2d--scene-markers (who stream op)
  "Append the marker set operation OP, given to WHO, to STREAM."
  (cl-destructuring-bind (&key markers (group 0) (layer 0) (order 0) (shape 'circle)
                               x y (size 6) sizes colors fill stroke stroke-width
                               scaling clip)
      op
    (let* ((header (vesk-2d--item-header who :markers markers group layer order))
           (code (or (and (symbolp shape) (cl-position shape vesk-2d--marker-shapes))
                     (vesk-2d--fail who ":shape must be one of %s, not %S"
                                    vesk-2d--marker-shapes shape)))
           (count (vesk-2d--point-count who op))
           (size (vesk-2d--number who :size size 0))
           (sizes (and sizes (vesk-2d--coordinates who :sizes sizes count 0)))
           (colors (and colors (vesk-2d--point-colors who colors count)))
           (fill (vesk-2d--color who :fill fill))
           (stroke (vesk-2d--color who :stroke stroke))
           (width (vesk-2d--stroke-width who stroke stroke-width))
           (clip (vesk-2d--box who :clip clip))
           (bytes (or (stringp x) (stringp y) (stringp sizes)))
           (fields (list code
                         (vesk-2d--bits vesk-2d--marker-flags (fill fill) (stroke stroke)
                                        (clip clip) (sizes sizes) (scaling scaling)
                                        (colors colors))
                         count (vesk-2d--rgba8 fill) (vesk-2d--rgba8 stroke))))
      (if bytes
          (vesk-2d--emit stream (vesk-2d--opcode 'markers-bytes) header fields
                         (vesk-2d--pool-floats stream size width clip)
                         (vesk-2d--pool-bytes stream (or colors ""))
                         (vesk-2d--pool-bytes stream (vesk-2d--as-bytes x))
                         (vesk-2d--pool-bytes stream (vesk-2d--as-bytes y))
                         (vesk-2d--pool-bytes stream (vesk-2d--as-bytes sizes)))
        (vesk-2d--emit stream (vesk-2d--opcode 'markers) header fields
                       (vesk-2d--pool-floats stream size width x y sizes clip)
                       (vesk-2d--pool-bytes stream (or colors "")))))))

(defun vesk-2d--scene-polyline (who stream op)
  "Append the polyline operation OP, given to WHO, to STREAM."
  (cl-destructuring-bind (&key polyline (group 0) (layer 0) (order 0) x y (width 1)
                               stroke fill (baseline 0) scaling clip)
      op
    (let* ((header (vesk-2d--item-header who :polyline polyline group layer order))
           (count (vesk-2d--point-count who op))
           (width (vesk-2d--number who :width width 0))
           (stroke (vesk-2d--color who :stroke stroke))
           (fill (vesk-2d--color who :fill fill))
           (baseline (vesk-2d--number who :baseline baseline))
           (clip (vesk-2d--box who :clip clip))
           (fields (list (vesk-2d--bits vesk-2d--polyline-flags
                                        (scaling scaling) (fill fill) (clip clip))
                         count (vesk-2d--rgba8 stroke) (vesk-2d--rgba8 fill))))
      (if (or (stringp x) (stringp y))
          (vesk-2d--emit stream (vesk-2d--opcode 'polyline-bytes) header fields
                         (vesk-2d--pool-floats stream width baseline clip)
                         (vesk-2d--pool-bytes stream (vesk-2d--as-bytes x))
                         (vesk-2d--pool-bytes stream (vesk-2d--as-bytes y)))
        (vesk-2d--emit stream (vesk-2d--opcode 'polyline) header fields
                       (vesk-2d--pool-floats stream width baseline x y clip))))))

(defun vesk-2d--scene-points (who stream op)
  "Append the point range operation OP, given to WHO, to STREAM."
  (cl-destructuring-bind (&key points (start 0) x y) op
    (let ((id (vesk-2d--id who :points points))
          (start (vesk-2d--id who :start start))
          (count (vesk-2d--point-count who op)))
      (if (or (stringp x) (stringp y))
          (vesk-2d--emit stream (vesk-2d--opcode 'points-bytes) id start count
                         (vesk-2d--pool-bytes stream (vesk-2d--as-bytes x))
                         (vesk-2d--pool-bytes stream (vesk-2d--as-bytes y)))
        (vesk-2d--emit stream (vesk-2d--opcode 'points) id start count
                       (vesk-2d--pool-floats stream x y))))))

(defun vesk-2d--scale (who scale)
  "SCALE given to WHO, a number or (SX SY), as a list (SX SY) of floats."
  (unless (or (numberp scale)
              (and (proper-list-p scale) (= (length scale) 2)))
    (vesk-2d--fail who ":scale must be a number or a list (SX SY), not %S" scale))
  (mapcar (lambda (s) (vesk-2d--number who :scale s 0))
          (if (numberp scale) (list scale scale) scale)))

(defun vesk-2d--scene-group (who stream op)
  "Append the group operation OP, given to WHO, to STREAM.
Only the properties OP gives change."
  (cl-destructuring-bind (&key group (parent 0 parent-p) (layer 0 layer-p)
                               (visible t visible-p) (translate nil translate-p)
                               (scale 1 scale-p) (opacity 1 opacity-p) (clip nil clip-p)
                               (keep-strokes nil keep-strokes-p))
      op
    (let ((id (vesk-2d--integer who :group group 1 vesk-2d--max-u32))
          (parent (vesk-2d--id who :parent parent))
          (layer (vesk-2d--layer who layer))
          (translate (and translate-p (vesk-2d--point who :translate translate)))
          (scale (and scale-p (vesk-2d--scale who scale)))
          (opacity (and opacity-p (vesk-2d--number who :opacity opacity 0 1)))
          (clip (and clip-p (or (vesk-2d--box who :clip clip) (make-list 4 0.0)))))
      (vesk-2d--emit stream (vesk-2d--opcode 'update-group) id
                     (vesk-2d--bits vesk-2d--group-mask
                                    (parent parent-p) (layer layer-p) (visible visible-p)
                                    (translate translate-p) (scale scale-p)
                                    (opacity opacity-p) (clip clip-p)
                                    (keep-strokes keep-strokes-p))
                     parent layer
                     (vesk-2d--bits vesk-2d--group-flags
                                    (visible visible) (keep-strokes keep-strokes))
                     (vesk-2d--pool-floats stream translate scale opacity clip)))))

(defun vesk-2d--scene-delete-group (who stream id options)
  "Append the deletion of the group ID, given to WHO with OPTIONS, to STREAM."
  (cl-destructuring-bind (&key contents) options
    (vesk-2d--emit stream (vesk-2d--opcode (if contents
                                               'delete-group-contents
                                             'delete-group))
                   (vesk-2d--integer who :delete-group id 1 vesk-2d--max-u32))))

(defun vesk-2d--scene-op (stream op)
  "Append the scene operation OP to STREAM."
  (let ((who 'vesk-2d-encode-scene))
    (pcase op
      ('(:clear) (vesk-2d--emit stream (vesk-2d--opcode 'clear)))
      (`(:background ,color)
       (vesk-2d--emit stream (vesk-2d--opcode 'background)
                      (vesk-2d--pool-floats
                       stream (vesk-2d--color
                               who :background
                               (vesk-2d--required who :background color)))))
      (`(:delete-group ,id . ,options)
       (vesk-2d--scene-delete-group who stream id options))
      (`(:delete-item ,id)
       (vesk-2d--emit stream (vesk-2d--opcode 'delete-item)
                      (vesk-2d--id who :delete-item id)))
      (`(:group . ,_) (vesk-2d--scene-group who stream op))
      (`(:item . ,_) (vesk-2d--scene-item who stream op))
      (`(:markers . ,_) (vesk-2d--scene-markers who stream op))
      (`(:polyline . ,_) (vesk-2d--scene-polyline who stream op))
      (`(:points . ,_) (vesk-2d--scene-points who stream op))
      (_ (vesk-2d--fail who "unknown scene operation %S" op)))))

(defun vesk-2d-encode-scene (ops)
  "The scene operations OPS as the arguments of \"scene-apply\".
OPS is a list of operations, applied in order; nils are skipped.

  (:clear)                  empty the scene
  (:background COLOUR)      clear each frame to COLOUR
  (:group ID :parent ID :layer N :visible BOOL :translate (X Y)
   :scale S :opacity A :clip (X Y W H) :keep-strokes BOOL)
                            make the group ID (1 or more), or change
                            the properties given
  (:delete-group ID)        its items and child groups stay
  (:delete-group ID :contents t)
                            with its items, its child groups and theirs
  (:item ID :group ID :layer N :order N
   :shape CMD | :label LABEL | :image IMAGE  [:compact t])
                            make or replace the item ID
  (:markers ID :group ID :layer N :order N :shape MARK :x XS :y YS
   :size S :sizes SIZES :colors COLOURS :fill COLOUR :stroke COLOUR
   :stroke-width W :scaling BOOL :clip (X Y W H))
                            make or replace the marker set ID
  (:polyline ID :group ID :layer N :order N :x XS :y YS :width W
   :stroke COLOUR :fill COLOUR :baseline Y :scaling BOOL :clip (X Y W H))
                            make or replace the polyline ID
  (:points ID :start N :x XS :y YS)
                            move the points N, N + 1, ... of the marker
                            set or polyline ID
  (:delete-item ID)

A group places everything below it: translated, scaled, faded, clipped
\(the clip in its parent's coordinates) and lifted by its layer.  A
group operation changes only the properties it gives; a new group
starts at top level, layer 0, visible, untranslated, scale 1, opacity
1, unclipped.  :scale is a number or (SX SY), x and y apart.  With
:keep-strokes, stroke widths stay in screen pixels under the group's
scale.  A group with :visible nil hides all it holds.

An item lies in its group (0 for none), on its layer; :order sorts the
items of one kind on a layer.  On each layer, shapes draw first, then
marker sets, polylines, images and labels.  Replacing an item without
changing its group, layer, order or kind is cheap: only its own data
moves, and so is moving points with :points.  Scene images are files or
pixels.  With :compact, a rectangle, circle or shadow shape and a label
travel in fewer bytes, their colours cut to 8 bits a channel (a shape
with a gradient has no compact form).

A marker set draws one MARK at each point (XS and YS are lists or
vectors of numbers, in the group's coordinates, or unibyte strings of
little-endian float32 values, 4 bytes a number, which go to the
provider unread; see `vesk-2d-floats-to-bytes'): circle, square,
diamond, triangle, cross (an x) or plus, S pixels across (6 unless
given) or SIZES, one number per point (numbers or float32 bytes as
for XS).  COLOURS, one colour per point
or a unibyte string of 4 RGBA bytes per point, fill the marks instead
of :fill.  A polyline joins its points with a line W pixels wide (1
unless given) with round joins and caps, and with :fill fills down or
up to the line y = BASELINE.  Sizes and widths are screen pixels
whatever the group's scale, or group units with :scaling.

Answer (OPS-BYTES FLOATS STRINGS): a unibyte string of operations, a
vector of floats and a unibyte string of UTF-8 texts, paths and bytes."
  ;; Encoding leaves only short-lived garbage.  Collecting it when it
  ;; reaches half the heap, not every tenth, marks the caller's (perhaps
  ;; large) live scene once or twice instead of many times.
  (let ((gc-cons-percentage (max gc-cons-percentage 0.5))
        (stream (vesk-2d--make-stream)))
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

(defun vesk-2d-hit (surface x y)
  "The topmost scene item of SURFACE drawn under the point X Y, or nil.
X and Y are logical pixels of the surface.  Answer (ID . INDEX), where
INDEX is the point of a marker set or the segment of a polyline under
the point (segment I joins points I and I + 1), and nil for other
items.  The item is found with the geometry that is drawn: group
transforms, clips, layers and order count, and hidden groups and items
of opacity 0 are not hit.  Answer nil also when the provider refuses,
with its message in `vesk-last-error'."
  (let* ((who 'vesk-2d-hit)
         (hit (vesk-call surface "scene-hit" (vesk-2d--number who :x x)
                         (vesk-2d--number who :y y))))
    (when (integerp hit)
      ;; The id in the low 32 bits, the index + 1 above them (0: none).
      (let ((index (ash (logand hit #xFFFFFFFFFFFFFFFF) -32)))
        (cons (logand hit vesk-2d--max-u32) (and (> index 0) (1- index)))))))

(defun vesk-2d-group-point (surface group x y &optional to-surface)
  "The point X Y of SURFACE in the coordinates of its scene group GROUP.
X and Y are logical pixels of the surface; with TO-SURFACE, they are a
point in GROUP's coordinates and the answer is that point on the
surface.  Group 0, or one that does not exist, leaves the point as it
is.  Answer (X . Y), or nil when the provider refuses."
  (let* ((who 'vesk-2d-group-point)
         (point (vesk-call surface "group-point" (vesk-2d--id who :group group)
                           (vesk-2d--number who :x x) (vesk-2d--number who :y y)
                           (if to-surface 1 0))))
    (and (vectorp point) (= (length point) 2)
         (cons (aref point 0) (aref point 1)))))

;;;; Immediate lists

(defconst vesk-2d--meta-opcodes '((label . 1) (image . 2))
  "Records of the submit-frame meta stream and their opcodes.")

(defconst vesk-2d--meta-image-clip 1
  "Flag bit of a meta image record that tells a clip follows.")

(defun vesk-2d--file-image (who image)
  "IMAGE given to WHO, which must be a file image."
  (unless (vesk-2d--image-file (vesk-2d--image-of who image))
    (vesk-2d--fail who "pixel images go only into the pending lists and scenes"))
  image)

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
                         (if clip vesk-2d--meta-image-clip 0)
                         (vesk-2d--pool-floats
                          stream (vesk-2d--image-floats image) clip)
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
