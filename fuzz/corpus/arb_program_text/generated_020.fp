!!ARBfp1.0

 TEMP color  ,t_2

 ;	 END  
