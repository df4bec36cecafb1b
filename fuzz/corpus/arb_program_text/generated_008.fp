!!ARBfp1.0 OUTPUT o = result . color  ;
 TEMP r1,   light	;
  TEX
 
#
  result.color
	,
	_t
,#xOUTPUTOUTPUT
   texture[ 0 ]  ,2d	; 	MAX
light
## nested# nestedOUTPUT
 ,
	fragment.texcoord[1] 
,
program.env[0]  ;	
OPTION ARB_precision_hint_fastest
;	

 #,END?a, b
  MOV	r1	, 
{0.5, 1, 0, 1}   ;   LRP 

 light,program.env[0],diffuse.w  #MOV result.color, r0;
 ,  #MOV result.color, r0;;;
diffuse.w;
	#;result.color,

	#only a comment
 
 
