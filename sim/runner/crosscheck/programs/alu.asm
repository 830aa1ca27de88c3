; Arithmetic and logic in every addressing mode, with the operands that set
; and clear each flag: carries out of bit 7 and bit 3, signed overflow both
; ways, borrows, DA A after additions, MUL and DIV including division by zero.
	.area CODE (ABS)
	.org 0
	ljmp start
	.org 0x30
start:
	mov sp,#0x60
	mov r0,#0x90          ; @R0 above 0x7F: only indirect access reaches it
	mov @r0,#0x7f
	mov r1,#0x41
	mov @r1,#0x81
	mov 0x42,#0x0f
	mov r2,#0x01
	mov r3,#0xff
	mov r4,#0x80
	mov r5,#0x99
	mov r6,#0x0a
	mov r7,#0x70
; ADD: A,#i / A,dir / A,@Ri / A,Rn
	mov a,#0x7f
	add a,#0x01           ; OV, AC, no CY
	add a,#0x80           ; CY and OV (0x80 + 0x80)
	add a,0x42            ; low nibble carry
	add a,@r0
	add a,@r1
	add a,r0
	add a,r1
	add a,r2
	add a,r3
	add a,r4
	add a,r5
	add a,r6
	add a,r7
	mov a,#0xff
	add a,#0x01           ; zero result, CY, AC
; ADDC with CY in and out
	setb c
	mov a,#0x7f
	addc a,#0x00          ; carry in makes 0x80: OV
	addc a,#0xff
	addc a,0x42
	addc a,@r0
	addc a,@r1
	addc a,r0
	addc a,r1
	addc a,r2
	addc a,r3
	addc a,r4
	addc a,r5
	addc a,r6
	addc a,r7
; SUBB with borrows and overflow
	clr c
	mov a,#0x80
	subb a,#0x01          ; 0x80 - 1: OV, AC
	setb c
	subb a,#0x7f
	subb a,0x42
	subb a,@r0
	subb a,@r1
	subb a,r0
	subb a,r1
	subb a,r2
	subb a,r3
	subb a,r4
	subb a,r5
	subb a,r6
	subb a,r7
	clr c
	mov a,#0x00
	subb a,#0x01          ; borrow out and in the low nibble
	mov a,#0x10
	subb a,#0x01          ; low-nibble borrow only
; DA A after BCD additions
	mov a,#0x19
	add a,#0x28           ; 0x41 with AC
	da a                  ; 0x47
	mov a,#0x99
	add a,#0x01
	da a                  ; 0x00 with CY
	mov a,#0x55
	add a,#0x55
	da a                  ; 0x10 with CY
	mov a,#0x0a
	clr c
	da a
	mov a,#0xa0
	clr c
	da a
	mov a,#0x9a
	clr c
	da a                  ; both nibbles adjust
	mov a,#0x00
	setb c
	da a                  ; CY in: 0x60, CY kept
	mov psw,#0x40
	mov a,#0xfa
	da a                  ; AC and a low adjust that carries out
; MUL and DIV
	mov a,#0x00
	mov b,#0x00
	mul ab
	mov a,#0x10
	mov b,#0x10
	mul ab                ; 0x0100: OV
	mov a,#0xff
	mov b,#0xff
	mul ab
	mov a,#0x0f
	mov b,#0x11
	mul ab                ; 0xff: no OV
	mov a,#0xfb
	mov b,#0x12
	div ab
	mov a,#0x07
	mov b,#0x09
	div ab                ; quotient 0
	mov a,#0x55
	mov b,#0x00
	setb c
	div ab                ; by zero: OV, CY cleared
	mov a,#0xff
	mov b,#0x01
	div ab
; INC / DEC in every form, wrapping
	mov a,#0xff
	inc a
	dec a
	inc 0x42
	dec 0x42
	mov 0x43,#0xff
	inc 0x43
	dec 0x43
	inc @r0
	inc @r1
	dec @r0
	dec @r1
	inc r0
	inc r1
	inc r2
	inc r3
	inc r4
	inc r5
	inc r6
	inc r7
	dec r0
	dec r1
	dec r2
	dec r3
	dec r4
	dec r5
	dec r6
	dec r7
	mov dptr,#0x00ff
	inc dptr
	mov dptr,#0xffff
	inc dptr              ; wraps to 0
; ORL / ANL / XRL in every form
	mov a,#0x5a
	orl a,#0x81
	orl a,0x42
	orl a,@r0
	orl a,@r1
	orl a,r0
	orl a,r1
	orl a,r2
	orl a,r3
	orl a,r4
	orl a,r5
	orl a,r6
	orl a,r7
	orl 0x44,a
	orl 0x44,#0x30
	mov a,#0xff
	anl a,#0xf7
	anl a,0x42
	anl a,@r0
	anl a,@r1
	anl a,r0
	anl a,r1
	anl a,r2
	anl a,r3
	anl a,r4
	anl a,r5
	anl a,r6
	anl a,r7
	anl 0x44,a
	anl 0x44,#0xf0
	mov a,#0x3c
	xrl a,#0xff
	xrl a,0x42
	xrl a,@r0
	xrl a,@r1
	xrl a,r0
	xrl a,r1
	xrl a,r2
	xrl a,r3
	xrl a,r4
	xrl a,r5
	xrl a,r6
	xrl a,r7
	xrl 0x44,a
	xrl 0x44,#0x55
; logic on SFRs: B and PSW (read-modify-write of a core register)
	mov b,#0x0f
	orl b,#0xf0
	anl b,#0x3c
	xrl b,a
	orl psw,#0x18         ; register bank 3
	mov r0,#0x33
	anl psw,#0xe7
	xrl psw,#0x08         ; bank 1
	mov r7,#0x77
	mov psw,#0x10         ; bank 2
	mov r3,#0x23
	mov psw,#0x00
; CLR/CPL/SWAP of A and the rotates
	mov a,#0xa5
	cpl a
	swap a
	rl a
	rr a
	setb c
	rlc a
	rlc a
	clr c
	rrc a
	rrc a
	clr a
	rrc a
	.db 0xa5              ; the undefined opcode
	nop
done:
	sjmp done
